#include "support/child_process.h"

#include <QCoreApplication>

namespace testsupport {

std::unique_ptr<QProcess> startChild(const QString& testName, const char* role, const QProcessEnvironment& extra) {
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildRoleVariable), QString::fromLatin1(role));
    // The parent may be one shard of its suite; the child runs its one test whatever the shard.
    environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    for (const QString& name : extra.keys())
        environment.insert(name, extra.value(name));
    child->setProcessEnvironment(environment);
    child->setProcessChannelMode(QProcess::ForwardedChannels);
    child->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=") + testName, QStringLiteral("--gtest_also_run_disabled_tests")});
    return child;
}

} // namespace testsupport
