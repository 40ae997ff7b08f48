// veltrano-verify over databases changed by other programs: each change is
// found and named; what the program itself did (a clear, rows from before the
// chains began) passes.
#include "store/audit.h"
#include "store/provenance.h"
#include "store/measurementdb.h"
#include "support/sha256.h"
#include "tempworkdir.h"
#include "testdatabase.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

using namespace Veltrano;

namespace {

// Rows 1..5 of balance b1, one a second; row 4 repeats the reading of row 3.
QVector<Row> recordedRows(int first, int count)
{
    QVector<Row> rows;
    for (int i = first; i < first + count; ++i) {
        Row row{"2026-12-07", QStringLiteral("08:00:0%1").arg(i), "B1", "", QStringLiteral("+%1.0").arg(i), "g"};
        Provenance &p = row.provenance;
        p.instrument = "b1";
        p.tickUtc = QStringLiteral("2026-12-07T07:00:0%1.000Z").arg(i);
        p.offsetSeconds = 3600;
        p.receivedUtc = QStringLiteral("2026-12-07T07:00:0%1.000Z").arg(i == 4 ? 3 : i);
        p.ageMs = i == 4 ? 1000 : 0;
        p.raw = QByteArray("+   ") + QByteArray::number(i) + ".0 g  \r\n";
        p.state = QLatin1String(i == 4 ? Provenance::kRepeated : Provenance::kLive);
        rows << row;
    }
    return rows;
}

bool record(int first, int count)
{
    QString error;
    int failedAt = 0;
    const QSqlDatabase db = QSqlDatabase::database();
    return MeasurementDb::insertRows(recordedRows(first, count), &error, &failedAt, db)
           && Audit::append(db, Audit::kStarted, {{"instruments", QJsonArray{"b1"}}}, &error)
           && Audit::append(db, Audit::kSettingChanged, {{"key", "b1/name"}, {"old", "B"}, {"new", "B1"}}, &error)
           && Audit::append(db, Audit::kStopped,
                                 {{"instruments", QJsonArray{"b1"}}, {"headSeq", Chain::rowHead(db).seq},
                                  {"headHash", Chain::rowHead(db).hash}},
                                 &error);
}

} // namespace

class TestVerify : public QObject
{
    Q_OBJECT
private slots:
    // The chains' hash against Qt's, about the block's edges, fed whole and in pieces.
    void sha256_data()
    {
        QTest::addColumn<int>("length");
        for (int length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000})
            QTest::addRow("%d bytes", length) << length;
    }
    void sha256()
    {
        QFETCH(int, length);
        QByteArray data(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i)
            data[i] = char(i * 7 + 3);
        Sha256 whole;
        whole.addData(data);
        Sha256 pieces;
        for (int at = 0; at < length; at += 5)
            pieces.addData(data.mid(at, 5));
        const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
        QCOMPARE(whole.result().toHex(), expected.toHex());
        QCOMPARE(pieces.result().toHex(), expected.toHex());
    }

    void verify_data()
    {
        QTest::addColumn<QString>("history");     // what the program did: rows, "old" rows, a "clear"
        QTest::addColumn<QStringList>("changes");  // what another program did afterwards
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("lines");   // found in the output, in order
        const auto row = [](const char *name, const char *history, const QStringList &changes, int status,
                            const QStringList &lines) {
            QTest::newRow(name) << QString(history) << changes << status << lines;
        };

        const QString intact = "intact: 5 rows with provenance, 5 intact, 0 changed, 0 removed, 0 added outside the "
                               "program, 0 without provenance; 4 audit entries, 0 not fitting";  // "provenance began" first
        row("untouched", "rows", {}, 0, {intact});
        row("row edited", "rows", {"UPDATE data SET result = '+9.0' WHERE rowid = 3"}, 1,
            {"row 3 (2026-12-07 08:00:03, B1): changed", "broken: 5 rows with provenance, 4 intact, 1 changed, 0 removed"});
        row("row deleted", "rows", {"DELETE FROM data WHERE rowid = 2"}, 1,
            {"row 2 (2026-12-07 08:00:02, instrument b1): removed",
             "broken: 4 rows with provenance, 4 intact, 0 changed, 1 removed"});
        row("row inserted", "rows", {"INSERT INTO data VALUES('2026-12-07', '09:00:00', 'B1', '', '+1.0', 'g')"}, 1,
            {"row 6 (2026-12-07 09:00:00, B1): added outside the program"});
        row("provenance edited", "rows", {"UPDATE provenance SET state = 'live' WHERE row_key = 4"}, 1,
            {"row 4 (2026-12-07 08:00:04, B1): changed"});
        row("row and provenance deleted",
            "rows", {"DELETE FROM data WHERE rowid = 2", "DELETE FROM provenance WHERE row_key = 2"},
            1, {"row 3 (2026-12-07 08:00:03, B1): 1 rows removed before it"});
        // Every missing row is counted, not the gap once.
        row("last rows deleted with their provenance", "rows",
            {"DELETE FROM data WHERE rowid > 2", "DELETE FROM provenance WHERE row_key > 2"}, 1,
            {"the last 3 rows of", "(numbers 3 to 5)", "broken: 2 rows with provenance, 2 intact, 0 changed, 3 removed"});
        row("audit entry removed", "rows", {"DELETE FROM audit WHERE kind = 'setting changed'"}, 1,
            {"collection stopped): 1 audit entries removed before it", "3 audit entries, 1 not fitting"});
        row("audit entry edited", "rows", {"UPDATE audit SET details = '{}' WHERE kind = 'setting changed'"}, 1,
            {"setting changed): changed", "4 audit entries, 1 not fitting"});
        // A clear archives: the chain goes on across the archive.
        row("cleared", "rows clear", {}, 0,
            {"intact: 5 rows with provenance (5 of them archived by a clear), 5 intact"});
        row("cleared, then recorded again", "rows clear rows", {}, 0,
            {"intact: 10 rows with provenance (5 of them archived by a clear), 10 intact, 0 changed, 0 removed"});
        row("archived row edited", "rows clear rows", {"UPDATE cleared_data SET result = '+9.0' WHERE row_key = 3"}, 1,
            {"row 3 of clear 1 (2026-12-07 08:00:03, B1): changed", "9 intact, 1 changed"});
        row("archived row deleted", "rows clear rows", {"DELETE FROM cleared_data WHERE row_key = 2"}, 1,
            {"row 2 of clear 1 (2026-12-07 08:00:02, instrument b1): removed"});
        row("archived row deleted with its provenance", "rows clear",
            {"DELETE FROM cleared_data WHERE row_key = 2", "DELETE FROM cleared_provenance WHERE row_key = 2"},
            1, {"row 3 of clear 1 (2026-12-07 08:00:03, B1): 1 rows removed before it"});
        row("last archived rows deleted", "rows clear",
            {"DELETE FROM cleared_data WHERE row_key > 3", "DELETE FROM cleared_provenance WHERE row_key > 3"},
            1, {"the last 2 rows of", "2 removed"});
        row("row put into the archive", "rows clear",
            {"INSERT INTO cleared_data VALUES(1, 9, '2026-12-07', '09:00:00', 'B1', '', '+1.0', 'g', 'x', 'y')"},
            1, {"clear 1: 1 archived rows without provenance added outside the program"});
        row("rows from before the chains archived", "old rows clear", {}, 0,
            {"intact: 5 rows with provenance", "2 without provenance"});
        row("archived row from before the chains deleted",
            "old rows clear", {"DELETE FROM cleared_data WHERE row_key = 1"},
            1, {"clear 1: 1 archived rows from before the chains removed", "1 removed"});
        row("from before the chains", "old", {}, 0, {"intact: 0 rows with provenance", "2 without provenance"});
        row("from before, then recorded", "old rows", {}, 0,
            {"intact: 5 rows with provenance, 5 intact, 0 changed, 0 removed, 0 added outside the program, "
             "2 without provenance"});
        row("usage", "rows", {"--bogus"}, 2, {});
        row("help", "rows", {"--help"}, 0, {"Usage: veltrano-verify [--database FILE|URI]"});
        row("version", "rows", {"--version"}, 0, {"veltrano-verify "});
        row("no such database", "rows", {"--database=missing.db"}, 1, {});
    }

    void verify()
    {
        QFETCH(QString, history);
        QFETCH(QStringList, changes);
        QFETCH(int, status);
        QFETCH(QStringList, lines);
        TempWorkDir dir;
        QStringList arguments{"--database", "sqlite.db"};
        if (changes.value(0).startsWith("--"))
            arguments << changes.takeFirst();
        for (const QString &step : history.split(' ')) {
            if (step == "old") {
                QVERIFY(prepareDatabaseFile({MeasurementDb::kCreateTable,
                                             "INSERT INTO data VALUES('2026-12-06', '10:00:00', 'B1', '', '+1.0', 'g')",
                                             "INSERT INTO data VALUES('2026-12-06', '10:00:01', 'B1', '', '+1.0', 'g')"}));
                continue;
            }
            QVERIFY(openTestDatabase());
            QString error;
            QVERIFY2(step == "clear" ? MeasurementDb::clearRows(QSqlDatabase::database(), &error) : record(1, 5), qPrintable(error));
            closeTestDatabase();
        }
        QVERIFY(prepareDatabaseFile(changes));

        QProcess verify;
        verify.start(VELTRANO_VERIFY, arguments);
        QVERIFY(verify.waitForFinished(30000));
        const QString output = QString::fromLocal8Bit(verify.readAllStandardOutput());
        QVERIFY2(verify.exitCode() == status, qPrintable(output + verify.readAllStandardError()));
        int at = 0;
        for (const QString &line : lines) {
            at = output.indexOf(line, at);
            QVERIFY2(at >= 0, qPrintable(line + "\nnot in:\n" + output));
        }
    }

    // A password where others can read it is warned of once, and never printed.
    void secrets_data()
    {
        QTest::addColumn<QString>("option");      // --database
        QTest::addColumn<QString>("ini");         // database.ini's uri
        QTest::addColumn<int>("permissions");
        QTest::addColumn<QString>("warning");
        const QString uri = "postgresql://u:s3cret-pw@127.0.0.1:1/x";
        QTest::newRow("on the command line") << uri << "" << 0600 << "password is on the command line";
        QTest::newRow("database.ini others may read") << "" << uri << 0644 << "database.ini holds a password and other users";
        QTest::newRow("database.ini its owner's only") << "" << uri << 0600 << "";
        QTest::newRow("database.ini without a password") << "" << "postgresql://u@127.0.0.1:1/x" << 0644 << "";
    }
    void secrets()
    {
        QFETCH(QString, option);
        QFETCH(QString, ini);
        QFETCH(int, permissions);
        QFETCH(QString, warning);
        TempWorkDir dir;
        QVERIFY(ini.isEmpty() || writeFile("database.ini", "[database]\nuri=" + ini.toUtf8() + "\n"));
        QVERIFY(ini.isEmpty() || ::chmod("database.ini", mode_t(permissions)) == 0);
        QProcess verify;
        verify.start(VELTRANO_VERIFY, option.isEmpty() ? QStringList() : QStringList{"--database", option});
        QVERIFY(verify.waitForFinished(30000));
        QCOMPARE(verify.exitCode(), 1);  // nobody listens there
        const QString output = verify.readAllStandardOutput() + verify.readAllStandardError();
        QVERIFY2(!output.contains("s3cret-pw"), qPrintable(output));
        QCOMPARE(output.count("warning: "), warning.isEmpty() ? 0 : 1);
        QVERIFY2(output.contains(warning), qPrintable(output));
    }
};

QTEST_MAIN(TestVerify)
#include "tst_verify.moc"
