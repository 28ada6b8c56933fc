// The monitor's pieces without the window: checksum, whole-file read, the result poll,
// destinations, the start-and-wait rules, the extractor's reason line, nesting.

#include "archivekinds.h"
#include "checksum.h"
#include "extractiondestination.h"
#include "extractionqueue.h"
#include "nesting.h"
#include "privateworld.h"
#include "resultpoller.h"
#include "runandwait.h"
#include "runtimeerror.h"
#include "shortpath.h"
#include "testfiles.h"
#include "testregistry.h"
#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::test;

namespace {

// Opens in append mode, so earlier bytes stay and the poller meets a file that only grew, unlike
// writeAll, which the tests use to set the whole content. The QFile closes when the helper
// returns, so the next poll can read the new bytes. A failed QVERIFY or QCOMPARE returns from this
// helper only; the calling test is marked failed but carries on.
void append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named with _data feeds rows to the slot of
// the same name without that ending. All tests work on real files below m_fx, so results depend on
// actual sizes, contents and file times. The pollers and trackers carry state from call to call,
// which makes the order of steps inside those tests part of what is checked.
class TestMonitorCore : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and before each data row, so a row never meets the f.txt or
    // watchresult.txt of the row before it.
    void init() { m_fx = std::make_unique<PrivateWorld>(); }
    // Also runs after a failed test, so the world is destroyed before init() builds the next one.
    void cleanup() { m_fx.reset(); }

    void checksum_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // The expected values follow from adding the bytes as little-endian 16-bit words, folding
        // the carry back in, then adding the length. For "abc": 0x6261 + 0x63 = 25284, plus 3
        // bytes gives 25287.
        QTest::newRow("abc") << QByteArray("abc") << QStringLiteral("25287");
        QTest::newRow("report line") << QByteArray("/in/a.zip\r\n") << QStringLiteral("15870");
        // Two words of 0xFFFF add up to 0x1FFFE; the carry folded in gives 0xFFFF = 65535, and the
        // length 4 brings it to 65539. The result can therefore exceed 16 bits, as the length is
        // added after the fold.
        QTest::newRow("carry folded") << QByteArray(4, '\xff') << QStringLiteral("65539");
        // 500 full words fold to 0xFFFF, the odd last byte counts as 0x00FF, and the sum 0x100FE
        // folds to 255. Adding the length 1001 gives 1256.
        QTest::newRow("odd, long") << QByteArray(1001, '\xff') << QStringLiteral("1256");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("0");
    }
    void checksum()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        const QString path = m_fx->tempPath(QStringLiteral("f.txt"));
        QVERIFY(writeAll(path, bytes));
        QCOMPARE(fileChecksum(path), expected);
    }

    // The same "0" as for an empty file, so this value alone can't tell a missing file from an
    // empty one.
    void checksumOfAMissingFileIsZero()
    {
        QCOMPARE(fileChecksum(m_fx->tempPath(QStringLiteral("none.txt"))), QStringLiteral("0"));
    }

    void wholeFileIsDecodedByItsFirstByte_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // The literal is split before the "e" because a hex escape takes in every hex digit that
        // follows: "\x9fe" would be read as one escape. The UTF-16 row below splits before its "a"
        // for the same reason.
        QTest::newRow("utf-8") << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                             "e\r\n")
                               << QStringLiteral("Grüße\r\n");
        // The mark is not removed: it becomes the first character.
        QTest::newRow("utf-16 FF FE") << QByteArray("\xff\xfe"
                                                    "a\0\r\0\n\0",
                                                    8)
                                      << QString(QChar(0xFEFF)) + QStringLiteral("a\r\n");
        // The second byte is 0x00, so this is no byte order mark, yet the text is still read as
        // little-endian UTF-16: FE 00 becomes U+00FE and 7A 00 becomes "z". The explicit length is
        // needed because the bytes contain zeros, at which a plain C string would end.
        QTest::newRow("utf-16 FE first")
            << QByteArray("\xfe\x00z\x00", 4) << QString(QChar(0x00FE)) + QStringLiteral("z");
        // Nothing to read: never a text of its own that could pass for a path.
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void wholeFileIsDecodedByItsFirstByte()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        const QString path = m_fx->tempPath(QStringLiteral("f.txt"));
        QVERIFY(writeAll(path, bytes));
        QCOMPARE(readWholeFile(path), expected);
        // A missing file gives the same empty text as an empty one and doesn't throw. QCOMPARE
        // treats a null and an empty QString as equal, so callers should not rely on telling them
        // apart.
        QCOMPARE(readWholeFile(path + QStringLiteral(".missing")), QString());
    }

    // The watcher appends; each tick takes exactly the new complete lines.
    void pollTakesEveryLineOnceAndInOrder()
    {
        const QString path = m_fx->tempPath(QStringLiteral("watchresult.txt"));
        ResultPoller poller(path);
        QString last;

        // The poller is built before the file exists, and a missing file is an ordinary state: no
        // lines and no exception.
        QCOMPARE(poller.poll(last), QByteArrayList());
        QVERIFY(last.isEmpty()); // no file yet
        QVERIFY(writeAll(path, {}));
        QCOMPARE(poller.poll(last), QByteArrayList());
        QVERIFY(last.isEmpty()); // met empty: nothing to read

        // One append holds three cases: two complete lines, a blank line that must not come back
        // as an empty path, and the start of a third path without its line end.
        append(path, "/in/a.zip\r\n\r\n/in/b.zip\r\n/in/c");
        QCOMPARE(poller.poll(last), (QByteArrayList{"/in/a.zip", "/in/b.zip"}));
        // The fingerprint covers what this tick read, not the whole file again.
        QCOMPARE(last, checksumText("/in/a.zip\r\n\r\n/in/b.zip\r\n/in/c"));
        // The last line is still being written.
        QCOMPARE(poller.poll(last), QByteArrayList());
        // The carriage return alone doesn't complete the line; "/in/c.zip" is held back until the
        // "\n" arrives in the next append.
        append(path, ".zip\r");
        QCOMPARE(poller.poll(last), QByteArrayList());
        append(path, "\n/in/a.zip\r\n"); // the same path again is a new report
        // "/in/c.zip" was written across three appends and comes out whole, so the poller must go
        // on from the start of an unfinished line and not from the end of what it last read.
        QCOMPARE(poller.poll(last), (QByteArrayList{"/in/c.zip", "/in/a.zip"}));
        QCOMPARE(poller.poll(last), QByteArrayList());
    }

    // A line whose bytes leave the checksum unchanged is still taken.
    void pollSeesAnAppendThatKeepsTheChecksum()
    {
        const QString path = m_fx->tempPath(QStringLiteral("watchresult.txt"));
        ResultPoller poller(path);
        QString last;
        QVERIFY(writeAll(path, "ab\r\n"));
        QCOMPARE(poller.poll(last), QByteArrayList{"ab"});
        const QString before = last;
        // These bytes are chosen to cancel out. "ab\r\n" sums to 0x6C6E, plus length 4 is 27762.
        // The new words 0xF5EE and 0x0A0D add 0xFFFB, which with the carry folded lowers the sum
        // by 4 to 0x6C6A, while the length rises by 4 to 8: again 27762. A poller that skipped
        // reading on an equal checksum would lose this line.
        append(path, "\xee\xf5\r\n");
        QCOMPARE(fileChecksum(path), before);
        QCOMPARE(poller.poll(last), QByteArrayList{"\xee\xf5"}); // bytes, not text
    }

    void pollStartsAfreshOnARestartOrAReplacedFile()
    {
        const QString path = m_fx->tempPath(QStringLiteral("watchresult.txt"));
        ResultPoller poller(path);
        QString last;
        // 30 bytes are taken here. The replacement below has 11, so a poller that kept its old
        // position would stand beyond the end of the new file.
        QVERIFY(writeAll(path, "/in/long-name.zip\r\n/in/b.zip\r\n"));
        QCOMPARE(poller.poll(last).size(), 2);

        // Shorter than what was taken: replaced.
        QVERIFY(writeAll(path, "/in/x.zip\r\n"));
        QCOMPARE(poller.poll(last), QByteArrayList{"/in/x.zip"});
        // Longer, but no longer beginning with what was taken: replaced too.
        QVERIFY(writeAll(path, "/in/y.zip\r\n/in/z.zip\r\n"));
        // 22 bytes against the 11 taken before, so the size alone looks like an append. The
        // difference is inside the part already taken, "x" against "y"; reading on from byte 11
        // would return only "/in/z.zip".
        QCOMPARE(poller.poll(last), (QByteArrayList{"/in/y.zip", "/in/z.zip"}));

        // Gone: nothing, and the fingerprint of a missing file is stored.
        QFile::remove(path);
        QCOMPARE(poller.poll(last), QByteArrayList());
        QCOMPARE(last, QStringLiteral("0"));

        // A restart deletes the file and empties the fingerprint: the same path is new again.
        last.clear();
        QVERIFY(writeAll(path, "/in/y.zip\r\n"));
        // "/in/y.zip" was already returned before the file was removed. It has to come back again,
        // because what was taken belongs to one life of the file.
        QCOMPARE(poller.poll(last), QByteArrayList{"/in/y.zip"});
    }

    void pollOfAnUnreadableFileThrowsAndTakesNothing()
    {
        const QString path = m_fx->tempPath(QStringLiteral("watchresult.txt"));
        // A folder at the path exists but can't be read as a file. That separates a read failure,
        // which must throw, from a missing file, which gives an empty list.
        QVERIFY(QDir().mkdir(path));
        ResultPoller poller(path);
        QString last;
        QVERIFY_THROWS_EXCEPTION(RuntimeError, poller.poll(last));
        // The fingerprint must stay untouched when poll() throws, so a failed tick leaves no trace
        // of having read anything.
        QVERIFY(last.isEmpty());
    }

    // The mode goes through the table as an int and is cast back in destination(). The plain
    // string literals are stored as QString by Qt Test, which matches the column types.
    void destination_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("expected");
        const int sub = int(ExtractionMode::NewSubfolder);
        const int in = int(ExtractionMode::InFolder);
        QTest::newRow("subfolder") << "/in/report.zip" << sub << "/in/report";
        QTest::newRow("subfolder, dots") << "/in/my.data.zip" << sub << "/in/my.data";
        QTest::newRow("in folder") << "/in/sub/report.zip" << in << "/in/sub";
        // The folder of a file in the root is "/" itself; cutting at the last slash without
        // keeping it would give an empty path, which is the result for no mode at all.
        QTest::newRow("in folder, root") << "/report.zip" << in << "/";
        QTest::newRow("no mode") << "/in/report.zip" << int(ExtractionMode::None) << "";
        // The whole ending goes, whatever its case; a dot of the name stays.
        QTest::newRow("tar.gz") << "/in/photos.tar.gz" << sub << "/in/photos";
        QTest::newRow("TGZ") << "/in/Photos.TGZ" << sub << "/in/Photos";
        QTest::newRow("tar.zst, dots") << "/in/v1.2.tar.zst" << sub << "/in/v1.2";
        QTest::newRow("tar.bz2") << "/in/a.b.tar.bz2" << sub << "/in/a.b";
        QTest::newRow("tar.xz") << "/in/x.tar.xz" << sub << "/in/x";
        QTest::newRow("tar.lz4") << "/in/x.tar.lz4" << sub << "/in/x";
        QTest::newRow("tar") << "/in/x.tar" << sub << "/in/x";
        QTest::newRow("7z") << "/in/x.7z" << sub << "/in/x";
        QTest::newRow("rar") << "/in/x.rar" << sub << "/in/x";
        QTest::newRow("part1.rar") << "/in/film.part1.rar" << sub << "/in/film";
        QTest::newRow("part01.RAR") << "/in/film.PART01.RAR" << sub << "/in/film";
        QTest::newRow("7z.001") << "/in/backup.7z.001" << sub << "/in/backup";
        // Only ".gz" is an ending here. ".txt" belongs to the name of the packed file and stays,
        // whereas in "photos.tar.gz" both parts go.
        QTest::newRow("gz alone") << "/in/notes.txt.gz" << sub << "/in/notes.txt";
        QTest::newRow("in folder, tar.gz") << "/in/sub/photos.tar.gz" << in << "/in/sub";
        // Nothing, or only dots, before the ending would name the watched folder or its
        // parent: the whole name, its dots made "_".
        QTest::newRow(".zip") << "/in/.zip" << sub << "/in/_zip";
        QTest::newRow(".tar.gz") << "/in/.tar.gz" << sub << "/in/_tar_gz";
        QTest::newRow(".part1.rar") << "/in/.part1.rar" << sub << "/in/_part1_rar";
        // The ending ".zip" leaves "." in front, which would name the watched folder. The whole
        // name is used instead and both of its dots are replaced: "__zip". In the next row ".." is
        // left, the parent folder, and three dots become three underscores.
        QTest::newRow("..zip") << "/in/..zip" << sub << "/in/__zip";
        QTest::newRow("...7z") << "/in/...7z" << sub << "/in/___7z";
        QTest::newRow(".gz") << "/in/.gz" << sub << "/in/_gz";
        // ".hidden" is more than dots, so the normal cut applies and its leading dot is kept.
        QTest::newRow(".hidden.zip") << "/in/.hidden.zip" << sub << "/in/.hidden";
    }
    void destination()
    {
        QFETCH(QString, archive);
        QFETCH(int, mode);
        QFETCH(QString, expected);
        QCOMPARE(extractionDestination(archive, ExtractionMode(mode)), expected);
        // The byte form, and the same name in another folder, cut alike.
        QCOMPARE(QString::fromUtf8(extractionDestination(archive.toUtf8(), ExtractionMode(mode))),
                 expected);
        // Only a new subfolder has a name to carry over. The last component of the expected path,
        // with its slash, is put after "/out": "/in/report" gives "/out/report".
        if (ExtractionMode(mode) == ExtractionMode::NewSubfolder)
            QCOMPARE(QString::fromUtf8(extractionDestinationInto(archive.toUtf8(), "/out")),
                     QStringLiteral("/out") + expected.mid(expected.lastIndexOf(u'/')));
    }

    // The watcher reports a split set that went too long without a part by the part it
    // lacks; anything else it reports is an archive to extract.
    void missingSetPartsAreTold_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("firstPart"); // empty: an archive to extract
        QTest::addColumn<QString>("reason");
        QTest::newRow("RAR part 3")
            << QStringList{"film.part1.rar", "film.part2.rar"} << "film.part3.rar"
            << "film.part1.rar"
            << "part 3 of the set is missing (film.part3.rar)";
        // The first part is still named when it is the very file that is absent, so firstPart
        // identifies the set and is no promise that the file exists.
        QTest::newRow("RAR first part") << QStringList{"film.part2.rar"} << "film.part1.rar"
                                        << "film.part1.rar"
                                        << "part 1 of the set is missing (film.part1.rar)";
        // In this naming the .rar file counts as part 1, so .r00 is part 2 although its number is
        // zero.
        QTest::newRow("old RAR .r00") << QStringList{"old.rar"} << "old.r00"
                                      << "old.rar"
                                      << "part 2 of the set is missing (old.r00)";
        QTest::newRow("7z part 2") << QStringList{"b.7z.001"} << "b.7z.002"
                                   << "b.7z.001"
                                   << "part 2 of the set is missing (b.7z.002)";
        // The .zip file is the last part by number, after .z01 and .z02, but it is the file that
        // stands for the set. That is why firstPart is d.zip both here, where it is missing, and
        // in the next row, where .z01 is.
        QTest::newRow("split ZIP, .zip last") << QStringList{"d.z01", "d.z02"} << "d.zip"
                                              << "d.zip"
                                              << "part 3 of the set is missing (d.zip)";
        QTest::newRow("split ZIP, .z01") << QStringList{"d.zip"} << "d.z01"
                                         << "d.zip"
                                         << "part 1 of the set is missing (d.z01)";
        // The reported file exists, so nothing is missing and the report means an archive to
        // extract.
        QTest::newRow("whole set's first part")
            << QStringList{"ok.part1.rar", "ok.part2.rar"} << "ok.part1.rar"
            << ""
            << "";
        // The file is absent, but no neighbour shows that it belonged to a set. It must not be
        // told as a missing part.
        QTest::newRow("single RAR gone") << QStringList{} << "gone.rar"
                                         << ""
                                         << "";
        QTest::newRow("single ZIP") << QStringList{"a.zip"} << "a.zip"
                                    << ""
                                    << "";
        QTest::newRow("tar.gz") << QStringList{} << "a.tar.gz"
                                << ""
                                << "";
    }
    void missingSetPartsAreTold()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, reported);
        QFETCH(QString, firstPart);
        QFETCH(QString, reason);
        const QString folder = m_fx->tempPath(QStringLiteral("in"));
        QVERIFY(QDir().mkpath(folder));
        // The parts only need to exist under the right names; their content is a dummy, so the
        // answer can't depend on valid archive data.
        for (const QString& name : present)
            QVERIFY(writeAll(folder + u'/' + name, "part"));
        const auto missing = missingSetPart(folder + u'/' + reported);
        if (firstPart.isEmpty()) {
            QVERIFY(!missing);
            return;
        }
        QVERIFY(missing);
        QCOMPARE(missing->firstPart, folder + u'/' + firstPart);
        QCOMPARE(missing->reason, reason);
    }

    void destinationThatCannotBeCutIsAnError()
    {
        // A name without a known archive ending leaves nothing to cut, and the subfolder would
        // have the path of the file itself. The second case has no folder part to return.
        QVERIFY_THROWS_EXCEPTION(RuntimeError, extractionDestination(QStringLiteral("/in/report"),
                                                                     ExtractionMode::NewSubfolder));
        QVERIFY_THROWS_EXCEPTION(RuntimeError, extractionDestination(QStringLiteral("report.zip"),
                                                                     ExtractionMode::InFolder));
    }

    void startAndWaitRules()
    {
        // 0 and 6 pass unchanged, while a value above 6, a negative one and an absent one all
        // become 6.
        QCOMPARE(effectiveWindowStyle(0), 0);
        QCOMPARE(effectiveWindowStyle(6), 6);
        QCOMPARE(effectiveWindowStyle(7), 6);
        QCOMPARE(effectiveWindowStyle(-1), 6);
        QCOMPARE(effectiveWindowStyle(std::nullopt), 6);
        // As a signed 32-bit value this is 0x80040035. Its low 16 bits hold 53, the same number
        // the next check expects for a program that does not exist.
        QCOMPARE(startErrorResult(kErrorFileNotFound), -2147221451);
        QCOMPARE(startErrorNumber(m_fx->tempPath(QStringLiteral("Unzip"))), 53);
        // A folder exists but can't be started as a program, so it gets a number different from
        // that of a missing file.
        QCOMPARE(startErrorNumber(m_fx->temporaryFolder), 70);

        QCOMPARE(toShortPath(m_fx->temporaryFolder), m_fx->temporaryFolder);
        // A path that does not exist gives an empty string and not the path back, so callers can
        // use the result as an existence check.
        QCOMPARE(toShortPath(m_fx->tempPath(QStringLiteral("none"))), QString());
    }

    void extractorReasonIsItsLastErrorLine_data()
    {
        QTest::addColumn<QByteArray>("standardError");
        QTest::addColumn<QString>("expected");
        // The archive's own path and the ": " after it are cut off, leaving the bare reason.
        QTest::newRow("archive line")
            << QByteArray("/in/a.zip: not a ZIP archive\n") << "not a ZIP archive";
        // Only the last line counts. It doesn't begin with the archive's path, so it is kept
        // whole, including the colons inside it.
        QTest::newRow("summary last")
            << QByteArray("x.txt: disk full\ny.txt: disk full\n"
                          "2 of 3 entries could not be extracted (first: x.txt: disk full)\n")
            << "2 of 3 entries could not be extracted (first: x.txt: disk full)";
        QTest::newRow("silent") << QByteArray() << "the extractor ended with exit status 2";
    }
    void extractorReasonIsItsLastErrorLine()
    {
        QFETCH(QByteArray, standardError);
        QFETCH(QString, expected);
        // The exit status 2 shows up only in the silent row, where there is no error line to
        // quote.
        QCOMPARE(extractorReason(standardError, QStringLiteral("/in/a.zip"), 2), expected);
    }

    void leftoversOfAStoppedExtractorAreRemoved()
    {
        QDir root(m_fx->root());
        QVERIFY(root.mkpath(QStringLiteral("out/sub")));
        // Each file is paired with whether it must go. The id has to match up to the hyphen, so
        // 1234 is not taken for 123, and a number must follow it, so "-x" stays. The match in
        // out/sub shows that subfolders are searched too.
        const QList<std::pair<QString, bool>> files{
            {"out/.cvw123-0.tmp", true},   {"out/sub/.cvw123-17.tmp", true},
            {"out/.cvw1234-0.tmp", false}, {"out/.cvw123-x.tmp", false},
            {"out/a.txt", false},
        };
        for (const auto& [file, removed] : files)
            QVERIFY(writeAll(root.filePath(file), "x"));
        removeExtractorLeftovers(root.filePath(QStringLiteral("out")), 123);
        // Checks both directions: a file still present must be one marked false, and a vanished
        // one must be marked true.
        for (const auto& [file, removed] : files)
            QVERIFY2(QFile::exists(root.filePath(file)) != removed, qPrintable(file));
    }

    // An archive written below a destination while its extraction runs is one level deeper;
    // a copy of an archive it came out of, or the ninth level, is refused.
    void nestingIsTrackedAndLimited()
    {
        QDir root(m_fx->root());
        QVERIFY(root.mkpath(QStringLiteral("in/a")));
        const QString outer = root.filePath(QStringLiteral("in/a.zip"));
        QVERIFY(writeAll(outer, "PK outer bytes"));

        NestingTracker tracker;
        QVERIFY(!tracker.parentOf(outer));
        // The parent is looked up before the extraction begins. Nothing has been recorded yet, so
        // it is null and the record gets depth 0.
        const auto record =
            tracker.begin(outer, root.filePath(QStringLiteral("in/a")), tracker.parentOf(outer));
        QCOMPARE(record->depth, 0);

        const QString copy = root.filePath(QStringLiteral("in/a/a.zip"));
        QVERIFY(QFile::copy(outer, copy));
        const QString other = root.filePath(QStringLiteral("in/a/b.zip"));
        QVERIFY(writeAll(other, "PK other bytes"));
        // Beside the archive, not below its destination.
        const QString sibling = root.filePath(QStringLiteral("in/c.zip"));
        // Same bytes as the outer archive and written while it runs; only its place outside in/a
        // keeps it from counting as nested.
        QVERIFY(writeAll(sibling, "PK outer bytes"));
        // The files above are written before this call on purpose, since parentOf() goes by what
        // was written while the extraction ran. The record can still be found after its end.
        tracker.end(record);

        QCOMPARE(tracker.parentOf(copy), record);
        QCOMPARE(tracker.parentOf(other), record);
        QVERIFY(!tracker.parentOf(sibling));
        // The refusal text names the archive that was copied; an empty text means the archive may
        // be extracted.
        QVERIFY2(tracker.refusal(copy, record).contains(outer),
                 qPrintable(tracker.refusal(copy, record)));
        QCOMPARE(tracker.refusal(other, record), QString());
    }

    // a.zip writes b.zip, which writes a byte copy of a.zip: refused, naming a.zip, however
    // far up the archive it copies lies; one of the same size but other bytes is not.
    void aCopyOfAnyArchiveItCameOutOfIsRefused()
    {
        QDir root(m_fx->root());
        QVERIFY(root.mkpath(QStringLiteral("in/a/b")));
        const QString outer = root.filePath(QStringLiteral("in/a.zip"));
        QVERIFY(writeAll(outer, "PK outer bytes"));
        NestingTracker tracker;
        const auto first = tracker.begin(outer, root.filePath(QStringLiteral("in/a")), {});
        const QString middle = root.filePath(QStringLiteral("in/a/b.zip"));
        QVERIFY(writeAll(middle, "PK the middle one"));
        tracker.end(first);
        QCOMPARE(tracker.parentOf(middle), first);
        QCOMPARE(tracker.refusal(middle, first), QString());

        // The middle archive gets the first record as its parent. That link is what leads from the
        // second extraction back to a.zip.
        const auto second = tracker.begin(middle, root.filePath(QStringLiteral("in/a/b")), first);
        const QString copy = root.filePath(QStringLiteral("in/a/b/a.zip"));
        QVERIFY(QFile::copy(outer, copy));
        const QString alike = root.filePath(QStringLiteral("in/a/b/c.zip"));
        // 14 bytes, just like "PK outer bytes", so a comparison by size alone would wrongly refuse
        // it.
        QVERIFY(writeAll(alike, "PK other bytes"));
        tracker.end(second);
        // The copy lies below both in/a and in/a/b; the extraction that wrote it has to be found,
        // not the outer one.
        QCOMPARE(tracker.parentOf(copy), second);
        const QString refusal = tracker.refusal(copy, second);
        QVERIFY2(refusal.contains(outer), qPrintable(refusal));
        QCOMPARE(tracker.refusal(alike, second), QString());
    }

    // The boundary: an archive at level 8 is still extracted, one at level 9 is not.
    void nestingLimitBoundary_data()
    {
        QTest::addColumn<int>("parentDepth");
        QTest::addColumn<bool>("refused");
        // The table gives the parent's depth, and the child is one deeper. The outermost archive
        // has depth 0, so with a limit of 8 a parent at depth 7 allows a child at level 8, and a
        // parent at depth 8 would lead to level 9.
        QTest::newRow("level 7") << kMaxNestingDepth - 2 << false;
        QTest::newRow("level 8") << kMaxNestingDepth - 1 << false;
        QTest::newRow("level 9") << kMaxNestingDepth << true;
    }
    void nestingLimitBoundary()
    {
        QFETCH(int, parentDepth);
        QFETCH(bool, refused);
        QDir root(m_fx->root());
        QVERIFY(root.mkpath(QStringLiteral("in/a")));
        NestingTracker tracker;
        std::shared_ptr<ExtractionRecord> parent;
        // Builds a chain of parentDepth + 1 records, each the parent of the next. The contents
        // differ by level and the child differs from them all, so the check for copies can't fire
        // and only the depth decides. The records are never ended, which doesn't matter here, as
        // the parent is handed to refusal() directly.
        for (int depth = 0; depth <= parentDepth; ++depth) {
            const QString archive = root.filePath(QStringLiteral("in/level%1.zip").arg(depth));
            QVERIFY(writeAll(archive, QByteArray("PK level ") + QByteArray::number(depth)));
            parent = tracker.begin(archive, root.filePath(QStringLiteral("in/a")), parent);
        }
        QCOMPARE(parent->depth, parentDepth);
        const QString child = root.filePath(QStringLiteral("in/a/child.zip"));
        QVERIFY(writeAll(child, "PK a child unlike any level"));
        const QString refusal = tracker.refusal(child, parent);
        // Looks for the text of the depth limit itself, so a refusal for another reason would not
        // pass as this one. The next check makes sure that an allowed child gets no text at all.
        QCOMPARE(refusal.contains(QLatin1String("more than 8")), refused);
        QCOMPARE(refusal.isEmpty(), !refused);
    }

    // Something dropped in after an extraction ended is not its product.
    void laterArrivalsAreNotNested()
    {
        QDir root(m_fx->root());
        QVERIFY(root.mkpath(QStringLiteral("in/a")));
        const QString outer = root.filePath(QStringLiteral("in/a.zip"));
        QVERIFY(writeAll(outer, "PK"));
        NestingTracker tracker;
        const auto record = tracker.begin(outer, root.filePath(QStringLiteral("in/a")), {});
        tracker.end(record);
        QTest::qWait(300); // file times must lie clearly after the end
        const QString later = root.filePath(QStringLiteral("in/a/later.zip"));
        QVERIFY(writeAll(later, "PK"));
        // The file lies below the destination of a known extraction, so being in the right folder
        // is not enough: its time must fall within the run.
        QVERIFY(!tracker.parentOf(later));
    }

    // Extractions that ended a while ago are forgotten, so a long run does not keep one record
    // per archive; a running one and its archives stay known.
    void endedExtractionsAreForgotten()
    {
        QDir root(m_fx->root());
        QVERIFY(root.mkpath(QStringLiteral("in/a")));
        QVERIFY(root.mkpath(QStringLiteral("in/b")));
        const QString first = root.filePath(QStringLiteral("in/a.zip"));
        const QString second = root.filePath(QStringLiteral("in/b.zip"));
        QVERIFY(writeAll(first, "PK first"));
        QVERIFY(writeAll(second, "PK second"));
        // Keeps ended records for 200 ms, so that the 400 ms wait below is clearly beyond it.
        NestingTracker tracker(std::chrono::milliseconds(200));
        const auto done = tracker.begin(first, root.filePath(QStringLiteral("in/a")), {});
        const QString written = root.filePath(QStringLiteral("in/a/inner.zip"));
        QVERIFY(writeAll(written, "PK inner"));
        tracker.end(done);
        // Proves that the file was linked to its extraction at first; without this, the null
        // result after the wait could also mean it was never recognised.
        QCOMPARE(tracker.parentOf(written), done);

        QTest::qWait(400);
        const auto running = tracker.begin(second, root.filePath(QStringLiteral("in/b")), {});
        const QString writing = root.filePath(QStringLiteral("in/b/inner.zip"));
        QVERIFY(writeAll(writing, "PK inner"));
        // The test still holds the record in done, so this shows that the tracker let go of it,
        // not that the record was destroyed.
        QVERIFY(!tracker.parentOf(written));
        QCOMPARE(tracker.parentOf(writing), running);
    }

    // The disk space the nesting budget is charged from is the file system's, as df tells it
    // (what others write meanwhile moves the free space a little); a missing folder has none.
    void diskSpaceIsWhatDfTells()
    {
        const QString root = m_fx->root();
        QProcess df;
        // The options ask for plain bytes and two columns, available before total. The output is
        // one heading line and one line of figures, which df pads with spaces; simplified()
        // reduces these to single ones before the split.
        df.start(QStringLiteral("df"),
                 {QStringLiteral("-B1"), QStringLiteral("--output=avail,size"), root});
        QVERIFY(df.waitForFinished(10000));
        const QList<QByteArray> lines = df.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        const QList<QByteArray> figures = lines.at(1).simplified().split(' ');
        QCOMPARE(figures.size(), 2);
        const std::optional<DiskSpace> space = systemDiskSpace(root);
        QVERIFY(space);
        // The total size must match exactly, while the available space may differ by less than 64
        // MiB (64 << 20 bytes), since df ran a moment earlier.
        QCOMPARE(space->total, figures.at(1).toLongLong());
        QVERIFY2(qAbs(space->available - figures.at(0).toLongLong()) < (qint64(64) << 20),
                 qPrintable(QString::number(space->available)));
        QVERIFY(!systemDiskSpace(root + QStringLiteral("/missing")));
    }

private:
    // Owned for one test or data row at a time: set in init() and released in cleanup(), so paths
    // taken from it must not be kept beyond that.
    std::unique_ptr<PrivateWorld> m_fx;
};

CORVANTA_TEST_CLASS(TestMonitorCore)
#include "test_monitorcore.moc"
