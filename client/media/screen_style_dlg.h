#pragma once

// The colour and text-size bar the screenshot overlay shows under its selection while a drawing
// tool is chosen. It keeps the chosen colour (0x00BBGGRR) and text height, and posts
// WM_SCREEN_STYLE_CHANGED to its parent after each change.

#include "skin/cust_child_dialog.h"

#include <QImage>
#include <QSize>
#include <array>
#include <cstdint>

class QComboBox;
class CSkinColorBtn;

inline constexpr uint32_t WM_SCREEN_STYLE_CHANGED = 1144; // WM_USER + 120

class CScreenStyleDlg : public CCustLeafDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 230;
    static constexpr int kSizeBox = 1034;
    static constexpr int kFirstSwatch = 8000;
    static constexpr int kSwatchCount = 16;
    // Where the chosen colour is shown.
    static inline const QRect kPreview{89, 6, 24, 24};

    explicit CScreenStyleDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnDrawForeground(QPainter* painter) override;
    void OnColorCommand(int id);
    void OnSizeSelected(int index);

    QImage m_bmpBack;
    QSize m_sizeBack;
    uint32_t m_crColor = 255;
    int m_nSize = 14;
    QComboBox* m_cmbSize = nullptr;
    std::array<CSkinColorBtn*, kSwatchCount> m_swatches{};
};
