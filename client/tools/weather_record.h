#pragma once

// The weather the main window fetches from the OA server and the weather window shows: four days.

#include <QString>
#include <array>

// One day of the weather reply.
struct CWeatherRecord {
    QString strDate;
    int nImage1 = -1;
    int nImage2 = -1;
    QString strWeather;
    QString strTemperature;
    QString strWind;
};
using WeatherRecords = std::array<CWeatherRecord, 4>;
