#pragma once

// The weather pop-up: today's weather and the next three days for the user's city, with the day's
// Gregorian and lunar dates. The main window hands it the days it fetched; the pop-up hides as
// soon as the user turns to another window.

#include "skin/cust_child_dialog.h"
#include "tools/weather_record.h"

#include <QDateTime>
#include <QImage>
#include <array>
#include <functional>

class CDlgWeather : public CCustChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 554;
    static constexpr int kFrameId = 637;
    static constexpr int kAlpha = 240;
    // "This moment" for the title's lunar date; tests give a fixed one.
    using Clock = std::function<QDateTime()>;

    explicit CDlgWeather(QWidget* parent = nullptr);
    ~CDlgWeather() override;

    // Keeps the city and the four days (today first) and loads each day's first picture; an id
    // of 0 keeps the picture it had. Repainting is the caller's.
    void SetWeather(const QString& city, const WeatherRecords& days);
    void SetClock(Clock clock) { m_clock = std::move(clock); }

    // The lunar date of the local day, "" outside the calendar's years.
    QString LunarText() const;
    const QString& City() const { return m_strCity; }
    const CWeatherRecord& Day(int i) const { return m_days[size_t(i)]; }
    const QImage& DayImage(int i) const { return *m_dayImages[size_t(i)]; }

    bool OnInitDialog() override;
    void OnDrawForeground(QPainter* painter) override;

protected:
    bool event(QEvent* event) override;

private:
    QImage m_pImgFrame, m_pImgToday, m_pImgDay1, m_pImgDay2, m_pImgDay3;
    std::array<QImage*, 4> m_dayImages{&m_pImgToday, &m_pImgDay1, &m_pImgDay2, &m_pImgDay3};
    QString m_strCity;
    WeatherRecords m_days;
    Clock m_clock = [] { return QDateTime::currentDateTime(); };
};
