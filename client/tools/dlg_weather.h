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

    // Keeps the city and the four days (today first) and each day's first picture; an id of 0
    // keeps the picture it had. Repainting is the caller's.
    void SetWeather(const QString& city, const WeatherRecords& days);
    void SetClock(Clock clock) { m_clock = std::move(clock); }

    // The lunar date of the local day, "" outside the calendar's years.
    QString LunarText() const;
    const QString& City() const { return m_strCity; }
    const CWeatherRecord& Day(int i) const { return m_days[size_t(i)]; }
    // The day's picture, decoded when asked for.
    const QImage& DayImage(int i) const;

    bool OnInitDialog() override;
    void OnDrawForeground(QPainter* painter) override;

protected:
    bool event(QEvent* event) override;

private:
    // The pop-up is made with the main view and stays hidden most of a run: its pictures are
    // decoded when it draws and let go when it hides.
    void ReleasePictures();

    mutable QImage m_pImgFrame;
    std::array<int, 4> m_dayImageIds{};
    mutable std::array<QImage, 4> m_dayImages;
    QString m_strCity;
    WeatherRecords m_days;
    Clock m_clock = [] { return QDateTime::currentDateTime(); };
};
