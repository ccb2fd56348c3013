/*
 * Gives skinned panels their start, key handling, shape and painting. The first show runs
 * OnInitDialog, which creates the tooltip and hands the existing descendants to the panel's event
 * filter; childEvent adds widgets that come later. Filtered events pass through
 * PreTranslateMessage, which feeds the tooltip and stops the keys a dialog would act on. Each
 * paint calls the subclass hooks in a fixed order and compares the client size with a record
 * shared by all panels of that base class.
 */
#include "skin/cust_child_dialog.h"

#include "core/qn_utility_drawing.h"
#include "skin/cust_dialog.h"
#include "skin/pre_translate.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <optional>

namespace {

// One record per base class for the whole program: the size last seen by a paint.
std::optional<QSize>& childSizeRecord() {
    static std::optional<QSize> record;
    return record;
}
std::optional<QSize>& leafSizeRecord() {
    static std::optional<QSize> record;
    return record;
}

Qt::WindowFlags panelFlags(QWidget* parent) {
    // Embedded in a parent it is a panel; alone it is a borderless pop-up.
    return parent ? Qt::Widget : (Qt::Window | Qt::FramelessWindowHint);
}

void relayToTooltip(CToolTipCtrlEx& tooltip, QObject* receiver, QEvent* event) {
    if (!tooltip.IsWindow() || !receiver->isWidgetType())
        return;
    const QEvent::Type t = event->type();
    if (t == QEvent::MouseMove || t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease)
        tooltip.RelayEvent(static_cast<QWidget*>(receiver), t, static_cast<QMouseEvent*>(event)->position().toPoint());
}

// Cuts the registered child rectangles out of the panel's shape; without any the panel is whole.
void maskRegionHoles(QWidget* self, const QList<QPointer<QWidget>>& holes) {
    // mapTo needs self to be an ancestor of each registered widget. A widget deleted since it was
    // registered reads as null and leaves no hole. For a 200x100 panel with a 50x20 child at
    // (10,10), the mask is the whole rectangle less columns 10 to 59 of rows 10 to 29.
    QRegion region(self->rect());
    bool any = false;
    for (const QPointer<QWidget>& w : holes) {
        if (!w)
            continue;
        region -= QRect(w->mapTo(self, QPoint(0, 0)), w->size());
        any = true;
    }
    if (any)
        self->setMask(region);
    else
        self->clearMask();
}

// Every descendant's events pass the panel's filter, as the panel's message pre-translation did.
void watchAddedWidget(QChildEvent* event, QObject* filter) {
    if (event->added() && event->child()->isWidgetType()) {
        event->child()->installEventFilter(filter);
        skin::WatchDescendants(event->child(), filter);
    }
}

// The part of pre-translation both panels share; true when the event is consumed.
bool preTranslateCommon(const QWidget* self, CToolTipCtrlEx& tooltip, QObject* receiver, QEvent* event,
                        bool* consumed) {
    relayToTooltip(tooltip, receiver, event);
    if (!skin::IsSwallowedKey(event) || !skin::KeyBelongsTo(receiver, self))
        return false;
    // Accepting the override makes Qt deliver the key as a normal KeyPress instead of firing a
    // shortcut; that KeyPress comes back through here and is the one stopped.
    if (event->type() == QEvent::ShortcutOverride)
        event->accept();
    *consumed = event->type() == QEvent::KeyPress;
    // True means the event is settled and the caller returns *consumed; an accepted
    // ShortcutOverride is settled but still goes on to its receiver.
    return true;
}

} // namespace

// --- what both panels share ----------------------------------------------------------------

CCustPanel::CCustPanel(QWidget* parent) : platform::MessageReceiver<QDialog>(parent, panelFlags(parent)) {
    // QDialog turns a flag word without a window type into a dialog window: set the panel again.
    if (parent)
        setWindowFlags(Qt::Widget);
}

void CCustPanel::setVisible(bool visible) {
    // OnInitDialog has to set m_initialised, or it runs again at the next show. It runs before the
    // base class shows the window, so the first paint finds the panel set up.
    if (visible && !m_initialised)
        OnInitDialog();
    platform::MessageReceiver<QDialog>::setVisible(visible);
}

void CCustPanel::resizeEvent(QResizeEvent* event) {
    platform::MessageReceiver<QDialog>::resizeEvent(event);
    if (m_initialised)
        maskRegionHoles(this, m_regionHoles);
}

void CCustPanel::keyPressEvent(QKeyEvent* event) {
    // QDialog would close on Escape or press the default button on Enter. Accepting the event also
    // keeps Qt from passing it to the parent widget.
    if (skin::IsSwallowedKey(event)) {
        event->accept();
        return;
    }
    platform::MessageReceiver<QDialog>::keyPressEvent(event);
}

void CCustPanel::childEvent(QChildEvent* event) {
    watchAddedWidget(event, this);
    platform::MessageReceiver<QDialog>::childEvent(event);
}

bool CCustPanel::eventFilter(QObject* watched, QEvent* event) {
    if (PreTranslateMessage(watched, event))
        return true;
    return platform::MessageReceiver<QDialog>::eventFilter(watched, event);
}

// --- child dialog --------------------------------------------------------------------------

CCustChildDialog::CCustChildDialog(int templateId, QWidget* parent) : CCustPanel(parent), m_templateId(templateId) {
    m_icon = CQNUtility::LoadIconResource(5);
    m_font = CQNUtility::MakeFont(15, 400);
    // Qt erases nothing beneath an opaque widget, so paintEvent has to cover the whole client
    // area, as its fillRect does.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgb(kBackground));
    pal.setColor(QPalette::Base, Qt::white);
    setPalette(pal);
}

CCustChildDialog::~CCustChildDialog() = default;

void CCustChildDialog::SetMargins(int left, int top, int right, int bottom) {
    m_marginLeft = left;
    m_marginTop = top;
    m_marginRight = right;
    m_marginBottom = bottom;
}

void CCustChildDialog::SetTransparency(int alpha) {
    // alpha counts only on the call that turns translucency on. Its low byte is used: 128 gives
    // about 0.5, while 256 wraps to 0 and makes the window invisible.
    m_layered = !m_layered;
    // Only a window of its own can be translucent; a panel only keeps the flag.
    setWindowOpacity(m_layered ? double(alpha & 0xFF) / 255.0 : 1.0);
}

int CCustChildDialog::LoadPngResource(int id, const QString& type, QImage& image) {
    return CCustDialog::LoadPngResource(id, type, image);
}
void CCustChildDialog::LoadBitmap(QImage& bitmap, int resourceId) {
    CCustDialog::LoadBitmap(bitmap, resourceId);
}
void CCustChildDialog::GetBitmapSize(const QImage& bitmap, QSize& size) {
    CCustDialog::GetBitmapSize(bitmap, size);
}
void CCustChildDialog::TileBitmap(const QImage& bitmap, QPainter& painter, const QRect& rect) {
    CCustDialog::TileBitmap(bitmap, painter, rect);
}
void CCustChildDialog::DrawBitmap(const QImage& bitmap, QPainter& painter, int x, int y) {
    CQNUtility::DrawBitmap(bitmap, painter, x, y);
}

void CCustChildDialog::ApplyWindowRegion(QPainter*) {
    QRegion region;
    if (BuildWindowRegion(&region)) {
        // This runs at each paint, and a changed mask can itself bring a new paint, so the mask is
        // touched only when it differs.
        if (mask() != region)
            setMask(region);
    } else if (!mask().isEmpty()) {
        clearMask();
    }
}

void CCustChildDialog::DoClose() {
    reject();
}

void CCustChildDialog::FitHostedChild() {
    // The child takes the panel's size at the next paint rather than in resizeEvent; an equal
    // geometry is left alone. rect() starts at (0,0), so the hosted widget has to be a direct
    // child of this panel.
    if (m_hostedChild && m_hostedChild->geometry() != rect())
        m_hostedChild->setGeometry(rect());
}

bool CCustChildDialog::OnInitDialog() {
    m_tooltip.Create(this);
    setWindowIcon(m_icon);
    m_initialClientRect = rect();
    m_initialised = 1;
    skin::WatchDescendants(this, this);
    return true;
}

void CCustChildDialog::paintEvent(QPaintEvent*) {
    FitHostedChild();
    QPainter painter(this);
    const QFont font = CQNUtility::MakeFont(12, 900);
    const QRect client = rect();
    OnPrePaint();
    painter.fillRect(client, QColor::fromRgb(kBackground));
    painter.setFont(font);
    painter.setPen(QColor::fromRgb(kTextColour));
    painter.setBackgroundMode(Qt::TransparentMode);
    ApplyWindowRegion(&painter);
    OnDrawForeground(&painter);
    std::optional<QSize>& record = childSizeRecord();
    // The first paint of the class seeds the record without a size change. After that, panels of
    // different sizes trip it in turn: painting 300x200, 400x300 and again 300x200 calls the hook
    // on the second and third paint.
    if (!record)
        record = client.size();
    // m_forceSizeHook is not reset here, so while it is set the hook runs at every paint.
    if (*record != client.size() || m_forceSizeHook) {
        record = client.size();
        OnSizeChangedPaint(&painter);
    }
}

bool CCustChildDialog::PreTranslateMessage(QObject* receiver, QEvent* event) {
    bool consumed = false;
    if (preTranslateCommon(this, m_tooltip, receiver, event, &consumed))
        return consumed;
    // With Alt held the owning window sees the key too, so its own keys work from the panel.
    if (event->type() == QEvent::KeyPress && (static_cast<QKeyEvent*>(event)->modifiers() & Qt::AltModifier)) {
        // The owner's answer is dropped and false returned, so the key still reaches its receiver.
        // A CCustChildDialog owner can repeat this with its own parent; the chain ends at a
        // CCustDialog or CCustLeafDialog, which do not pass the key on.
        QWidget* p = parentWidget();
        if (auto* dialog = qobject_cast<CCustDialog*>(p))
            dialog->PreTranslateMessage(receiver, event);
        else if (auto* child = qobject_cast<CCustChildDialog*>(p))
            child->PreTranslateMessage(receiver, event);
        else if (auto* leaf = qobject_cast<CCustLeafDialog*>(p))
            leaf->PreTranslateMessage(receiver, event);
    }
    return false;
}

// --- leaf dialog ----------------------------------------------------------------------------

CCustLeafDialog::CCustLeafDialog(int templateId, QWidget* parent) : CCustPanel(parent), m_templateId(templateId) {
    m_icon = CQNUtility::LoadIconResource(5);
    m_font = CQNUtility::MakeFont(12, 400);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

CCustLeafDialog::~CCustLeafDialog() = default;

void CCustLeafDialog::LoadBitmap(QImage& bitmap, int resourceId) {
    CCustDialog::LoadBitmap(bitmap, resourceId);
}
void CCustLeafDialog::GetBitmapSize(const QImage& bitmap, QSize& size) {
    CCustDialog::GetBitmapSize(bitmap, size);
}
void CCustLeafDialog::TileBitmap(const QImage& bitmap, QPainter& painter, const QRect& rect) {
    CCustDialog::TileBitmap(bitmap, painter, rect);
}
void CCustLeafDialog::DrawBitmap(const QImage& bitmap, QPainter& painter, int x, int y) {
    CQNUtility::DrawBitmap(bitmap, painter, x, y);
}

bool CCustLeafDialog::OnInitDialog() {
    m_tooltip.Create(this);
    setWindowIcon(m_icon);
    m_initialClientRect = rect();
    // The bitmap is read once here, so m_backgroundId counts only if set before the first show. A
    // failed load leaves m_background as it was; if that is null, the paint shows the flat fill.
    LoadBitmap(m_background, m_backgroundId);
    GetBitmapSize(m_background, m_backgroundSize);
    m_initialised = 1;
    skin::WatchDescendants(this, this);
    return true;
}

void CCustLeafDialog::paintEvent(QPaintEvent*) {
    OnPrePaint();
    QPainter painter(this);
    const QRect client = rect();
    OnPaintBegin();
    // Drawn into a buffer and copied in one step; without a bitmap the buffer stays as made.
    QImage buffer(client.size(), QImage::Format_ARGB32_Premultiplied);
    buffer.fill(QColor::fromRgb(CCustChildDialog::kBackground));
    QPainter memory(&buffer);
    TileBitmap(m_background, memory, client);
    memory.setFont(m_font);
    memory.setPen(QColor::fromRgb(CCustChildDialog::kTextColour));
    memory.setBackgroundMode(Qt::TransparentMode);
    OnDrawForeground(&memory);
    OnDrawOverlay(&memory);
    painter.drawImage(QPoint(0, 0), buffer);
    std::optional<QSize>& record = leafSizeRecord();
    if (!record)
        record = client.size();
    if (*record != client.size()) {
        record = client.size();
        OnSizeChangedPaint(&memory);
    }
}

bool CCustLeafDialog::PreTranslateMessage(QObject* receiver, QEvent* event) {
    bool consumed = false;
    if (preTranslateCommon(this, m_tooltip, receiver, event, &consumed))
        return consumed;
    return false;
}
