#pragma once

#include <QString>

namespace CQNUtility {

// The client's version as shown and as sent: "2015.12.09", and as a number without the dots.
QString GetVersionString();
double GetVersionNumber();
// The same as a date, "YYYY-MM-DD".
QString GetVersionDateText();

} // namespace CQNUtility
