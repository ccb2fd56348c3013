#include "session/picture_fetcher.h"

#include "core/qn_utility_folders.h"
#include "core/qn_utility_http.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThreadPool>
#include <algorithm>

namespace {

const QString kBegin = QStringLiteral("[im]");
const QString kEnd = QStringLiteral("[/im]");
// Longer ids and names are cut: a file name has room for 255 bytes.
constexpr qsizetype kMaxIdChars = 40;
constexpr qsizetype kMaxNameChars = 80;
// Ids remembered in a run; past this the disk alone tells what was fetched.
constexpr qsizetype kMaxKnownIds = 20000;

// The id as the head of a file name: ASCII letters, digits and "-" stay, anything else is "_" (so
// the name neither leaves the folder nor hides in it).
QString SafeId(const QString& id) {
    QString safe = id.left(kMaxIdChars);
    for (QChar& c : safe)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    return safe;
}

QString LinkTo(const QString& url, const QString& name) {
    const QString label = QStringLiteral("[图片] ") + name.toHtmlEscaped();
    if (url.isEmpty())
        return label;
    return QStringLiteral("<a href=\"%1\" target=\"_blank\">%2</a>").arg(url.toHtmlEscaped(), label);
}

} // namespace

// Takes the workers' reports on the UI thread; a report for a fetcher that is gone is dropped.
struct PictureFetcher::Receiver : platform::MessageObject {
    struct Report {
        int peer = 0;
        QString id;
        QString target;
        bool stored = false;
        qint64 bytes = 0;
    };
    static constexpr uint32_t kEnded = 1;
    PictureFetcher* owner = nullptr;
    intptr_t onMessage(platform::Message& m) override {
        if (m.msg == kEnded)
            if (const Report* r = m.valueAs<Report>())
                owner->OnEnded(r->peer, r->id, r->target, r->stored, r->bytes);
        return 0;
    }
};

PictureFetcher::PictureFetcher(std::function<int64_t()> steadyMs, Arrived arrived, Fetch fetch)
    : m_steadyMs(std::move(steadyMs)), m_arrived(std::move(arrived)), m_fetch(std::move(fetch)),
      m_receiver(std::make_unique<Receiver>()), m_pool(std::make_unique<QThreadPool>()),
      m_cancel(std::make_shared<std::atomic<bool>>(false)) {
    m_receiver->owner = this;
    if (!m_fetch)
        m_fetch = [](const QString& url, const QString& target, const std::atomic<bool>* cancel, qint64* bytes) {
            return CQNUtility::FetchChatImage(url, target, cancel, bytes);
        };
    m_pool->setMaxThreadCount(std::max(1, m_limits.threads));
}

PictureFetcher::~PictureFetcher() {
    *m_cancel = true;
    m_pool->clear();
    // A cancelled fetch ends within a fraction of a second; the reports go to a receiver that goes.
    m_pool->waitForDone(5000);
}

QString PictureFetcher::TargetOf(const QString& token, const QString& folder) {
    const CQNUtility::ChatImageToken parsed = CQNUtility::ParseChatImageToken(token);
    const QString id = SafeId(parsed.id);
    if (parsed.fileName.isEmpty() || id.isEmpty())
        return {};
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    // Cut before the extension, so that the picture keeps its kind.
    QString name = parsed.fileName;
    if (name.size() > kMaxNameChars) {
        const QString suffix = QFileInfo(name).suffix().left(10);
        name = name.left(kMaxNameChars - suffix.size() - 1) + QLatin1Char('.') + suffix;
    }
    return base + id + QLatin1Char('_') + name;
}

bool PictureFetcher::Take(int peer) {
    const int64_t now = m_steadyMs();
    if (m_budgets.size() > 256)
        m_budgets.removeIf([&](const auto& b) { return now - b.value().since >= m_limits.windowMs; });
    Budget& budget = m_budgets[peer];
    if (budget.requests == 0 || now - budget.since >= m_limits.windowMs)
        budget = Budget{now, 0, 0};
    if (budget.requests >= m_limits.requestsPerPeer || budget.bytes >= m_limits.bytesPerPeer ||
        m_waiting >= m_limits.waiting)
        return false;
    ++budget.requests;
    return true;
}

QString PictureFetcher::Place(int peer, const QString& text, const QString& folder, const QString& oaServer) {
    QString out;
    out.reserve(text.size());
    int placed = 0;
    qsizetype from = 0;
    bool folderMade = false;
    while (true) {
        const qsizetype begin = text.indexOf(kBegin, from);
        const qsizetype end = begin < 0 ? -1 : text.indexOf(kEnd, begin + kBegin.size());
        if (end < 0) {
            out += QStringView(text).mid(from);
            break;
        }
        out += QStringView(text).mid(from, begin - from);
        from = end + kEnd.size();
        const QString token = text.mid(begin + kBegin.size(), end - begin - kBegin.size());
        const QString target = TargetOf(token, folder);
        if (target.isEmpty())
            continue;
        const CQNUtility::ChatImageToken parsed = CQNUtility::ParseChatImageToken(token);
        const QString url = CQNUtility::ChatImageUrl(parsed.id, oaServer);
        if (placed >= m_limits.perText) {
            out += LinkTo(url, parsed.fileName);
            continue;
        }
        const QString image = QStringLiteral("<img src=\"%1\"/>").arg(target.toHtmlEscaped());
        // Named before in this run (the first name's file serves), or on disk from an earlier one.
        const auto known = m_known.constFind(parsed.id);
        if (known != m_known.cend()) {
            ++placed;
            out += QStringLiteral("<img src=\"%1\"/>").arg(known.value().toHtmlEscaped());
            continue;
        }
        if (QFileInfo(target).isFile()) {
            ++placed;
            out += image;
            continue;
        }
        if (url.isEmpty() || !Take(peer)) {
            out += LinkTo(url, parsed.fileName);
            continue;
        }
        ++placed;
        out += image;
        if (!folderMade) {
            QDir().mkpath(folder);
            folderMade = true;
        }
        if (m_known.size() >= kMaxKnownIds)
            m_known.clear();
        m_known.insert(parsed.id, target);
        ++m_waiting;
        ++m_started;
        const QPointer<QObject> receiver(m_receiver.get());
        m_pool->start([receiver, fetch = m_fetch, cancel = m_cancel, peer, id = parsed.id, url, target] {
            Receiver::Report report{peer, id, target, false, 0};
            if (!*cancel)
                report.stored = fetch(url, target, cancel.get(), &report.bytes);
            platform::postMessage(receiver, Receiver::kEnded, 0, 0, platform::makePayload(report));
        });
    }
    return out;
}

void PictureFetcher::OnEnded(int peer, const QString& id, const QString& target, bool stored, qint64 bytes) {
    --m_waiting;
    ++m_ended;
    if (stored) {
        auto it = m_budgets.find(peer);
        if (it != m_budgets.end())
            it->bytes += bytes;
    } else {
        // Not there: a later text naming it may try again, within its sender's budget.
        m_known.remove(id);
    }
    if (m_arrived)
        m_arrived(peer, target, stored);
}
