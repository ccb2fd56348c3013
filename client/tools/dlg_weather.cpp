/*
 * Paints a weather pop-up from the last city and day records it was given. SetWeather stores the
 * texts and picture ids without decoding anything; DayImage decodes a picture when the drawing
 * first asks for it, and the Hide event drops the pictures again while their ids stay. Drawing
 * goes from back to front: theme backdrop, frame, day pictures, then white text. Losing the
 * activation hides the window.
 */
#include "tools/dlg_weather.h"

#include "core/lunar_calendar.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "skin/theme_images.h"

#include <QEvent>
#include <QPainter>

namespace {

// Turns two corners into a QRect whose right and bottom edges lie outside it: edges(47, 152, 120,
// 172) is 73 wide and 20 high.
QRect edges(int left, int top, int right, int bottom) {
    return QRect(left, top, right - left, bottom - top);
}

void line(QPainter& p, const QRect& r, int align, const QString& text) {
    p.drawText(r, align | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

// Where each later day's picture, date and temperature go.
struct DayPlace {
    QRect picture, date, temperature;
};
const DayPlace kDayPlaces[3] = {
    {QRect(0, 136, 43, 43), edges(47, 152, 120, 172), edges(10, 180, 100, 200)},
    {QRect(100, 136, 43, 43), edges(147, 152, 220, 172), edges(110, 180, 200, 200)},
    {QRect(196, 136, 43, 43), edges(244, 152, 320, 172), edges(210, 180, 300, 200)},
};

} // namespace

CDlgWeather::CDlgWeather(QWidget* parent) : CCustChildDialog(kTemplateId, parent) {
    // A pop-up of its own on the desktop, not a panel of the window that opens it.
    setParent(parent, Qt::Tool | Qt::FramelessWindowHint);
    setObjectName(QStringLiteral("CDlgWeather"));
    // Only the size is asked for here; the frame picture itself is loaded by the first drawing.
    const QSize frame = CQNUtility::ImageResourceSize(kFrameId, QStringLiteral("PNG"));
    resize(frame.isValid() ? frame : QSize(300, 240));
}

CDlgWeather::~CDlgWeather() = default;

bool CDlgWeather::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    SetTransparency(kAlpha);
    return true;
}

void CDlgWeather::SetWeather(const QString& city, const WeatherRecords& days) {
    m_strCity = city;
    m_days = days;
    for (size_t i = 0; i < m_days.size(); ++i) {
        // An id of 0 or an unchanged id keeps the decoded picture. With any other id the old
        // picture has to go, or DayImage would go on returning it; after -1 the day stays without
        // one, since only ids above 0 are loaded.
        if (m_days[i].nImage1 == 0 || m_days[i].nImage1 == m_dayImageIds[i])
            continue;
        // An unknown code (-1) has no picture; the texts still show.
        m_dayImageIds[i] = m_days[i].nImage1;
        m_dayImages[i] = QImage();
    }
}

const QImage& CDlgWeather::DayImage(int i) const {
    // The cache is mutable so that the const drawing path can fill it. A picture that is still
    // null after loading is tried again at the next call.
    QImage& picture = m_dayImages[size_t(i)];
    if (picture.isNull() && m_dayImageIds[size_t(i)] > 0)
        LoadPngResource(m_dayImageIds[size_t(i)], QStringLiteral("PNG"), picture);
    return picture;
}

void CDlgWeather::ReleasePictures() {
    m_pImgFrame = QImage();
    for (QImage& picture : m_dayImages)
        picture = QImage();
}

QString CDlgWeather::LunarText() const {
    // The day the user lives in: just after local midnight the UTC date is still the day before.
    const QDate today = m_clock().date();
    const DateYMD solar{today.year(), today.month(), today.day()};
    DateYMD lunar;
    int leap = 0;
    CLunarCalendar calendar;
    if (!calendar.ToLunar(&solar, &lunar, &leap))
        return {};
    return calendar.FormatLunarText(lunar, leap);
}

void CDlgWeather::OnDrawForeground(QPainter* painter) {
    QPainter& p = *painter;
    const QRect client = rect();
    const ThemeState& theme = ThemeState::Instance();
    if (const QImage* picture = theme.ThemeImage()) {
        if (theme.IsImageTheme())
            p.drawImage(client, *picture);
        else
            p.fillRect(client, ThemeColor(theme.ThemeNumber()));
    }
    if (m_pImgFrame.isNull())
        LoadPngResource(kFrameId, QStringLiteral("PNG"), m_pImgFrame);
    CQNUtility::DrawImage(p, client, &m_pImgFrame);
    if (!DayImage(0).isNull())
        p.drawImage(QRect(15, 60, 60, 60), DayImage(0));
    for (int i = 0; i < 3; ++i)
        if (!DayImage(i + 1).isNull())
            p.drawImage(kDayPlaces[i].picture, DayImage(i + 1));

    p.save();
    p.setPen(Qt::white);
    p.setBackgroundMode(Qt::TransparentMode);
    // The city, today's temperature and the date line use the large bold font; the painter's
    // earlier font is kept here and put back for the smaller lines below.
    const QFont previous = p.font();
    p.setFont(CQNUtility::MakeFont(18, 700));
    const CWeatherRecord& today = m_days[0];
    line(p, edges(15, 40, 95, 60), Qt::AlignHCenter, m_strCity);
    line(p, edges(130, 40, 300, 72), Qt::AlignLeft, today.strTemperature);
    line(p, edges(0, 10, 300, 30), Qt::AlignHCenter, today.strDate + QLatin1Char(' ') + LunarText());
    p.setFont(previous);
    line(p, edges(130, 72, 300, 96), Qt::AlignLeft, today.strWeather);
    line(p, edges(130, 96, 300, 120), Qt::AlignLeft, today.strWind);
    for (int i = 0; i < 3; ++i) {
        // Entry 0 of the records is today, so place i takes record i + 1.
        line(p, kDayPlaces[i].date, Qt::AlignLeft, m_days[size_t(i + 1)].strDate);
        line(p, kDayPlaces[i].temperature, Qt::AlignHCenter, m_days[size_t(i + 1)].strTemperature);
    }
    line(p, edges(0, 210, 300, 230), Qt::AlignHCenter, QStringLiteral("坤衡温馨提醒：出门前请关注天气！"));
    p.restore();
}

bool CDlgWeather::event(QEvent* event) {
    // Task switchers and window lists show the title: in the language chosen when it shows.
    if (event->type() == QEvent::Show)
        setWindowTitle(CQNUtility::GetLangString(QStringLiteral("WEATHER_TITLE"), QStringLiteral("Not found")));
    // Clicking anywhere else takes the activation away: the pop-up goes.
    if (event->type() == QEvent::WindowDeactivate && isVisible())
        hide();
    // The hide() above sends its Hide event back through this function, so clicking elsewhere
    // releases the pictures as well. The next drawing decodes them again from the kept ids.
    if (event->type() == QEvent::Hide)
        ReleasePictures();
    return CCustChildDialog::event(event);
}
