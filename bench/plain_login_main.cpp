// The baseline the client's start is held to: a plain Qt widget program showing the login form the
// client shows, with the same widgets (an editable combo box for the user, a password edit, the
// sign-in, server and settings buttons, the two checks), the same texts in the same Chinese font,
// and the same pictures on the panel colour, built with the same compiler, flags and Qt. Written
// as a plain program would be: pictures decoded while the window is built, no lazy parts.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

namespace {

class LoginForm : public QWidget {
public:
    LoginForm() {
        resize(281, 650);
        m_backdrop.load(QStringLiteral(":/login/478.png"));
        m_logo.load(QStringLiteral(":/login/605.png"));
        m_fieldArea.load(QStringLiteral(":/login/834.png"));

        auto* caption = new QLabel(QStringLiteral("聿川OA沃澜"), this);
        caption->setGeometry(8, 6, 160, 20);
        auto* minimise = new QToolButton(this);
        minimise->setIcon(QIcon(QStringLiteral(":/login/475.png")));
        minimise->setGeometry(221, 4, 24, 24);
        auto* close = new QToolButton(this);
        close->setText(QStringLiteral("×"));
        close->setGeometry(249, 4, 24, 24);

        auto* user = new QComboBox(this);
        user->setEditable(true);
        user->setGeometry(40, 254, 157, 30);
        user->lineEdit()->setPlaceholderText(QStringLiteral("请输入用户名"));
        auto* password = new QLineEdit(this);
        password->setEchoMode(QLineEdit::Password);
        password->setPlaceholderText(QStringLiteral("请输入密码"));
        password->setGeometry(40, 302, 157, 30);

        auto* server = new QPushButton(QStringLiteral("ZAV内网地址"), this);
        server->setIcon(QIcon(QStringLiteral(":/login/830.png")));
        server->setGeometry(40, 347, 158, 31);
        auto* setup = new QToolButton(this);
        setup->setIcon(QIcon(QStringLiteral(":/login/827.png")));
        setup->setToolTip(QStringLiteral("设置"));
        setup->setGeometry(212, 351, 24, 24);
        auto* save = new QCheckBox(QStringLiteral("记住密码"), this);
        save->setGeometry(20, 400, 100, 20);
        auto* autoLogin = new QCheckBox(QStringLiteral("自动登录"), this);
        autoLogin->setGeometry(120, 400, 100, 20);
        auto* login = new QPushButton(QStringLiteral("登  录"), this);
        QFont big = login->font();
        big.setPointSize(12);
        big.setBold(true);
        login->setFont(big);
        login->setToolTip(QStringLiteral("登录"));
        login->setGeometry(15, 457, 250, 39);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(55, 86, 143));
        const int x = (width() - m_logo.width()) / 2;
        p.drawImage(QRect(x, 42, m_backdrop.width() + 10, m_backdrop.height()), m_backdrop);
        p.drawImage(QPoint(x, 52), m_logo);
        p.drawImage(QPoint((width() - m_fieldArea.width()) / 2, 242), m_fieldArea);
    }

private:
    QImage m_backdrop, m_logo, m_fieldArea;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The font the client's texts are shown in.
    app.setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 9));
    LoginForm w;
    w.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("plain widget"));
    w.show();
    return app.exec();
}
