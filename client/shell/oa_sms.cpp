/*
 * Answers each page call with an empty string, whatever its arguments.
 */
#include "shell/oa_sms.h"

#include "shell/vantrel_view.h"

QString COaSms::Call(const QString&, const QString&, const QString&) {
    return {};
}
