#include "media/dlg_audio.h"

#include "core/qn_utility_language.h"
#include "platform/ui.h"
#include "shell/app.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>

namespace {

CDlgAudio::EngineFactory& engineFactory() {
    static CDlgAudio::EngineFactory factory;
    return factory;
}

} // namespace

void CDlgAudio::SetEngineFactory(EngineFactory factory) {
    engineFactory() = std::move(factory);
}

CDlgAudio::CDlgAudio(QWidget* parent) : CCustChildDialog(kTemplateId, parent) {
    SetMargins(1, 1, 1, 1);
    resize(200, 400);
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    platform::SetDlgItemId(m_status, kStatus);
    const int ids[4] = {kCancel, kAccept, kReject, kHangUp};
    const char16_t* texts[4] = {u"取  消", u"接  受", u"拒  绝", u"挂  断"};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QPushButton(QString::fromUtf16(texts[i]), this);
        platform::SetDlgItemId(b, ids[i]);
        b->resize(80, 26);
        const int id = ids[i];
        connect(b, &QPushButton::clicked, this, [this, id] { onButton(id); });
        m_buttons[i] = b;
    }
    m_outLabel = new QLabel(this);
    m_inLabel = new QLabel(this);
    for (QSlider** s : {&m_outVolume, &m_inVolume}) {
        *s = new QSlider(Qt::Horizontal, this);
        (*s)->setRange(0, 100);
        (*s)->setValue(80);
    }
    connect(m_outVolume, &QSlider::valueChanged, this, [this](int v) {
        if (m_engine)
            m_engine->SetOutputVolume(v);
    });
    connect(m_inVolume, &QSlider::valueChanged, this, [this](int v) {
        if (m_engine)
            m_engine->SetInputVolume(v);
    });
    m_makeEngine = engineFactory();
    m_tell = [this](const QString& text) { QMessageBox::warning(this, QApplication::applicationName(), text); };
    SetCallState(0);
}

CDlgAudio::~CDlgAudio() {
    StopAudio();
    // The sink must not hand frames to an engine that is gone.
    if (m_engine)
        if (CvantrelProApp* app = GetApp())
            app->m_audioSink.SetEngine(nullptr);
}

void CDlgAudio::SetCallState(int state) {
    m_state = state;
    retext();
    // 0: only the withdrawal; 1: accept or refuse; 2: hang up.
    m_buttons[0]->setVisible(state == 0);
    m_buttons[1]->setVisible(state == 1);
    m_buttons[2]->setVisible(state == 1);
    m_buttons[3]->setVisible(state == 2);
    layoutControls();
}

void CDlgAudio::retext() {
    if (m_state == 1)
        m_status->setText(
            CQNUtility::GetLangString(QStringLiteral("AUDIO_STATIC_INCOMING"), QStringLiteral("Not found")));
    else if (m_state == 2)
        m_status->setText(
            CQNUtility::GetLangString(QStringLiteral("AUDIO_STATIC_TALKING"), QStringLiteral("Not found")));
    else
        m_status->setText(CQNUtility::GetLangString(QStringLiteral("AUDIO_STATIC_WAIT"), QStringLiteral("Not found")));
    m_outLabel->setText(CQNUtility::GetLangString(QStringLiteral("AUDIO_VOLUME_OUT"), QStringLiteral("Not found")));
    m_inLabel->setText(CQNUtility::GetLangString(QStringLiteral("AUDIO_VOLUME_IN"), QStringLiteral("Not found")));
}

void CDlgAudio::StartAudio() {
    if (!m_engine) {
        CvantrelProApp* app = GetApp();
        if (m_makeEngine)
            m_engine = m_makeEngine(app ? &app->m_audioSink : nullptr);
        if (!m_engine) {
            if (m_tell)
                m_tell(CQNUtility::GetLangString(QStringLiteral("AUDIO_ENGINE_ERROR"), QStringLiteral("Not found")));
            return;
        }
        if (app)
            app->m_audioSink.SetEngine(m_engine.get());
        m_engine->SetOutputVolume(m_outVolume->value());
        m_engine->SetInputVolume(m_inVolume->value());
    }
    if (m_running)
        return;
    if (!m_engine->Start()) {
        if (m_tell)
            m_tell(CQNUtility::GetLangString(QStringLiteral("AUDIO_DEVICE_ERROR"), QStringLiteral("Not found")));
        return;
    }
    m_running = true;
}

void CDlgAudio::StartAudioWithPeer() {
    StartAudio();
}

void CDlgAudio::StopAudio() {
    if (m_engine && m_running)
        m_engine->Stop();
    m_running = false;
}

void CDlgAudio::OnHangUp() {
    onButton(kHangUp);
}

void CDlgAudio::onButton(int id) {
    // The chat window's call commands take these ids and answer with call id 0.
    if (QWidget* parent = parentWidget())
        platform::sendMessage(parent, platform::WM_COMMAND, static_cast<uintptr_t>(id));
}

void CDlgAudio::resizeEvent(QResizeEvent* event) {
    CCustChildDialog::resizeEvent(event);
    layoutControls();
}

void CDlgAudio::layoutControls() {
    const int w = width();
    m_status->setGeometry(10, 40, std::max(0, w - 20), 60);
    int y = 120;
    for (QPushButton* b : m_buttons) {
        if (b->isHidden())
            continue;
        b->move((w - b->width()) / 2, y);
        y += b->height() + 14;
    }
    y = std::max(y + 20, 230);
    m_outLabel->setGeometry(12, y, std::max(0, w - 24), 18);
    m_outVolume->setGeometry(12, y + 20, std::max(0, w - 24), 20);
    m_inLabel->setGeometry(12, y + 50, std::max(0, w - 24), 18);
    m_inVolume->setGeometry(12, y + 70, std::max(0, w - 24), 20);
}
