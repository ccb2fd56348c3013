/*
 * Checks an incremental MD5 class and a whole-file digest against known vectors, against each
 * other's results and against Qt's own hash. The helper feeds a text through Update, Finish and
 * HexDigest, in that order. Its result is held against the vectors first, then serves as the
 * reference for texts fed in pieces.
 */
#include "core/md5.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

std::string md5Of(const std::string& text) {
    CMd5 md5;
    md5.Update(text.data(), text.size());
    md5.Finish();
    return md5.HexDigest();
}

TEST(Md5, Rfc1321TestSuite) {
    struct Case {
        const char* input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(md5Of(c.input), c.digest) << "input: " << c.input;
}

TEST(Md5, PiecewiseUpdatesAcrossBlockEdgesMatchOneUpdate) {
    std::string text(1000, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char(i * 7 + 3);
    const std::string whole = md5Of(text);
    // Sizes around the 64-byte block make the buffered remainder fall short of, meet or cross a
    // block edge, and 333 spans several blocks in one call. The last piece may be short: 1000
    // bytes in pieces of 333 leave 1.
    for (size_t piece : {1u, 55u, 56u, 63u, 64u, 65u, 333u}) {
        CMd5 md5;
        for (size_t at = 0; at < text.size(); at += piece)
            md5.Update(text.data() + at, std::min(piece, text.size() - at));
        md5.Finish();
        EXPECT_EQ(md5.HexDigest(), whole) << "piece " << piece;
    }
}

TEST(Md5, FileDigests) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file is closed when f goes out of scope, so its bytes are flushed before Md5OfFile opens
    // the returned path.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    EXPECT_EQ(Md5OfFile(write("empty", {})), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5OfFile(write("abc", "abc")), "900150983cd24fb0d6963f7d28e17f72");

    // Larger than any read buffer, and not a multiple of one: the tail read must count.
    QByteArray big(3 * 1024 * 1024 + 1025, '\0');
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 131) ^ (i >> 9));
    const QByteArray expected = QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex();
    EXPECT_EQ(Md5OfFile(write("big", big)), expected.toStdString());
    for (int size : {1024, 1025}) {
        const QByteArray bytes = big.left(size);
        EXPECT_EQ(Md5OfFile(write(QString::number(size), bytes)),
                  QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString());
    }

    // A path that cannot be read as a file gives no value, which callers can tell from the digest
    // of an empty file.
    EXPECT_EQ(Md5OfFile(dir.filePath("missing")), std::nullopt);
    EXPECT_EQ(Md5OfFile(dir.path()), std::nullopt);
}

} // namespace
