/*
 * Runs the test program a second time with a filter for one test and the role in its environment,
 * so both sides share one test body. The environment is built in layers: inherited variables, the
 * role, then the caller's extras.
 */
#include "support/child_process.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

namespace testsupport {

std::unique_ptr<QProcess> startChild(const QString& testName, const char* role, const QProcessEnvironment& extra) {
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildRoleVariable), QString::fromLatin1(role));
    // The parent may be one shard of its suite; the child runs its one test whatever the shard.
    environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    // Inserted last, so a caller's value replaces an inherited one of the same name.
    for (const QString& name : extra.keys())
        environment.insert(name, extra.value(name));
    child->setProcessEnvironment(environment);
    child->setProcessChannelMode(QProcess::ForwardedChannels);
    child->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=") + testName, QStringLiteral("--gtest_also_run_disabled_tests")});
    return child;
}

QProcessEnvironment scribbledFreesEnvironment() {
    QProcessEnvironment scribbled;
    scribbled.insert(QStringLiteral("MALLOC_PERTURB_"), QStringLiteral("165"));
    QStringList asan = qEnvironmentVariable("ASAN_OPTIONS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Appended after the inherited options, which stay in force. 165 is the same fill byte as in
    // MALLOC_PERTURB_.
    asan << QStringLiteral("max_free_fill_size=4096") << QStringLiteral("free_fill_byte=165");
    scribbled.insert(QStringLiteral("ASAN_OPTIONS"), asan.join(QLatin1Char(':')));
    return scribbled;
}

void endSoundChild(int code) {
    // _Exit need not flush stdio, so buffered test output could be lost without this.
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace testsupport
