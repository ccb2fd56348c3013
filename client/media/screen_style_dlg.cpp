#include "media/screen_style_dlg.h"

#include "core/qn_utility_drawing.h"
#include "core/text_conversions.h"
#include "platform/messages.h"
#include "platform/ui.h"
#include "skin/skin_btn.h"

#include <QComboBox>
#include <QLineEdit>

namespace {

constexpr std::array<uint32_t, CScreenStyleDlg::kSwatchCount> kSwatchColours{
    0x000000, 0x808080, 0x000080, 0x008080, 0x008000, 0x800000, 0x800080, 0x808000,
    0xFFFFFF, 0xC0C0C0, 0x0000FF, 0x00FFFF, 0x00FF00, 0xFF0000, 0xFF00FF, 0xFFFF00,
};

} // namespace

CScreenStyleDlg::CScreenStyleDlg(QWidget* parent) : CCustLeafDialog(kTemplateId, parent) {
    m_cmbSize = new QComboBox(this);
    m_cmbSize->setEditable(true);
    // Typed text is never added as an item: only a chosen list item changes the size.
    m_cmbSize->setInsertPolicy(QComboBox::NoInsert);
    m_cmbSize->setGeometry(37, 7, 46, 22);
    m_cmbSize->setFocusPolicy(Qt::ClickFocus);
    platform::SetDlgItemId(m_cmbSize, kSizeBox);
    connect(m_cmbSize, &QComboBox::activated, this, [this](int index) { OnSizeSelected(index); });
    for (int i = 0; i < kSwatchCount; ++i) {
        auto* swatch = new CSkinColorBtn(this);
        swatch->setGeometry(119 + 15 * (i % 8), i < 8 ? 3 : 19, 14, 14);
        swatch->SetColor(kSwatchColours[size_t(i)]);
        swatch->setFocusPolicy(Qt::NoFocus);
        platform::SetDlgItemId(swatch, kFirstSwatch + i);
        const int id = kFirstSwatch + i;
        connect(swatch, &QPushButton::clicked, this, [this, id] { OnColorCommand(id); });
        m_swatches[size_t(i)] = swatch;
    }
    const QStringList sizes{"9", "10", "11", "12", "14", "16", "18", "20"};
    m_cmbSize->addItems(sizes);
    m_cmbSize->setEditText(QString::number(m_nSize));
    LoadBitmap(m_bmpBack, 330);
    GetBitmapSize(m_bmpBack, m_sizeBack);
    setGeometry(0, 0, m_sizeBack.width(), m_sizeBack.height());
}

bool CScreenStyleDlg::OnInitDialog() {
    CCustLeafDialog::OnInitDialog();
    return true;
}

void CScreenStyleDlg::OnColorCommand(int id) {
    if (auto* swatch = qobject_cast<CSkinColorBtn*>(platform::DlgItem(this, id)))
        m_crColor = swatch->GetColor();
    update(kPreview);
    platform::postMessage(parentWidget(), WM_SCREEN_STYLE_CHANGED, 0, 0);
}

void CScreenStyleDlg::OnSizeSelected(int index) {
    if (index < 0 || index >= m_cmbSize->count())
        return;
    m_nSize = StringToInt(m_cmbSize->itemText(index));
    platform::postMessage(parentWidget(), WM_SCREEN_STYLE_CHANGED, 0, 0);
}

void CScreenStyleDlg::OnDrawForeground(QPainter* painter) {
    DrawBitmap(m_bmpBack, *painter, 0, 0);
    painter->fillRect(kPreview, CQNUtility::FromColorRef(m_crColor));
}
