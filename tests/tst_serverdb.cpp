// The database on a PostgreSQL server shared by several collectors, against a
// real server of the test's own.
#include "collectionprobe.h"
#include "databaseconfig.h"
#include "measurementmodel.h"
#include "mainwindow.h"
#include "measurementdb.h"
#include "modalrecorder.h"
#include "pgserver.h"
#include "startup.h"
#include "stderrcapture.h"
#include "tempworkdir.h"

#include <QProcess>
#include <QPushButton>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace Veltrano;

namespace {

// Every row of the server's table in key order, columns joined by '|'.
QStringList serverRows(const QSqlDatabase &db = QSqlDatabase::database())
{
    QStringList rows;
    QSqlQuery query(QStringLiteral("SELECT concat_ws('|', sampling_date, sampling_time, instrument_id, header, result, "
                                   "unit) FROM data ORDER BY id"),
                    db);
    while (query.next())
        rows << query.value(0).toString();
    return rows;
}

} // namespace

class TestServerDb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { m_server = std::make_unique<PgServer>(); }
    void init();
    void cleanup();
    void chosenUri_data();
    void chosenUri();
    void serverName_data();
    void serverName();
    void startup_data();
    void startup();
    void twoCollectorsAtOnce();
    void serverRestartedDuringCollection();
    void hostileTextsVerbatim_data();
    void hostileTextsVerbatim();
    void viewPages_data();
    void viewPages();
    void exportsAsFromSqlite();

private:
    // Opens the default connection on the server's table, as start-up does.
    bool openServer()
    {
        QSqlQuery schemaQuery;
        return m_server->psql(QString::fromLatin1(MeasurementDb::kServerCreateTable))
               && Startup::openDatabase(schemaQuery, m_server->uri()) < 0;
    }

    std::unique_ptr<PgServer> m_server;
    std::unique_ptr<TempWorkDir> m_dir;
};

void TestServerDb::init()
{
    m_dir = std::make_unique<TempWorkDir>();
    if (PgServer::available())
        QVERIFY(m_server->psql(QStringLiteral("DROP TABLE IF EXISTS data")));
}

void TestServerDb::cleanup()
{
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    m_dir.reset();
}

void TestServerDb::chosenUri_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("uri");
    const QByteArray ini("[database]\nuri=postgresql://lab/from-file\n");
    QTest::newRow("nothing: sqlite.db") << QStringList{"veltrano"} << QByteArray() << QString();
    QTest::newRow("file") << QStringList{"veltrano"} << ini << "postgresql://lab/from-file";
    QTest::newRow("option wins") << QStringList{"veltrano", "--database", "host=a dbname=b"} << ini << "host=a dbname=b";
    QTest::newRow("option with =") << QStringList{"veltrano", "--database=postgresql://x/y"} << ini << "postgresql://x/y";
}

void TestServerDb::chosenUri()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, ini);
    QFETCH(QString, uri);
    QVERIFY(ini.isEmpty() || writeFile(QString::fromLatin1(DatabaseConfig::kFileName), ini));
    QCOMPARE(DatabaseConfig::chosenUri(arguments), uri);
}

void TestServerDb::serverName_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("name");
    QTest::newRow("password left out") << "postgresql://collector:secret@db.lab.example:5433/balances"
                                       << "server db.lab.example:5433, database balances";
    QTest::newRow("socket folder") << "postgresql:///balances?host=%2Frun%2Fpostgresql"
                                   << "server /run/postgresql, database balances";
    QTest::newRow("key=value") << "host=db password='x y' dbname='lab\\'s'" << "server db, database lab's";
    QTest::newRow("defaults") << "postgresql://" << "server localhost, database (the user's own)";
}

void TestServerDb::serverName()
{
    QFETCH(QString, uri);
    QFETCH(QString, name);
    QCOMPARE(DatabaseConfig::serverName(uri), name);
}

void TestServerDb::startup_data()
{
    QTest::addColumn<QString>("table");  // created before the start: "none", "present"; or "unreachable"
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("box");
    QTest::newRow("first collector creates the table") << "none" << -1 << "Information|Database initialization: OK";
    QTest::newRow("table there: no box") << "present" << -1 << QString();
    QTest::newRow("server unreachable")
        << "unreachable" << 1
        << "Error|Cannot open the database! (SQLITE error) Exiting...\n\nserver 127.0.0.1:%1, database postgres";
}

void TestServerDb::startup()
{
    PGSERVER_OR_SKIP(*m_server);
    QFETCH(QString, table);
    QFETCH(int, status);
    QFETCH(QString, box);
    const quint16 port = PgServer::freePort();
    const QString uri = table == "unreachable" ? QStringLiteral("postgresql://veltrano@127.0.0.1:%1/x").arg(port)
                                               : m_server->uri();
    QVERIFY(table != "present" || m_server->psql(QString::fromLatin1(MeasurementDb::kServerCreateTable)));

    ModalRecorder boxes;
    QSqlQuery schemaQuery;
    QCOMPARE(Startup::openDatabase(schemaQuery, uri), status);
    QCOMPARE(boxes.count() ? boxes.boxes().first().title + '|' + boxes.boxes().first().text : QString(),
             box.arg(port).replace("postgres", table == "unreachable" ? "x" : "postgres"));
    if (status < 0) {
        MainWindow window;
        QVERIFY(!window.findChild<QPushButton *>(QStringLiteral("uClear"))->isEnabled());
    }
}

void TestServerDb::twoCollectorsAtOnce()
{
    PGSERVER_OR_SKIP(*m_server);
    constexpr int kTicks = 300;
    // Both start on a server without the table: both make sure it exists, then store.
    auto collector = [this](const QString &name) {
        return QThread::create([this, name] {
            {
                QSqlDatabase db = DatabaseConfig::addDatabase(m_server->uri(), name);
                QSqlQuery query(db);
                if (db.open() && MeasurementDb::ensureTable(query, nullptr) != MeasurementDb::TableState::Failed) {
                    for (int tick = 0; tick < kTicks; ++tick)
                        MeasurementDb::insertRow({"2026-12-07", "14:05:09", name, "", QString::number(tick), "g"}, nullptr, db);
                }
            }
            QSqlDatabase::removeDatabase(name);
        });
    };
    std::unique_ptr<QThread> first(collector(QStringLiteral("PC1")));
    std::unique_ptr<QThread> second(collector(QStringLiteral("PC2")));
    first->start();
    second->start();
    QVERIFY(first->wait(60000) && second->wait(60000));

    QVERIFY(DatabaseConfig::addDatabase(m_server->uri()).open());
    QStringList expected;
    for (const QString name : {"PC1", "PC2"}) {
        for (int tick = 0; tick < kTicks; ++tick)
            expected << QStringLiteral("2026-12-07|14:05:09|%1||%2|g").arg(name).arg(tick);
    }
    QStringList rows = serverRows();
    rows.sort();
    expected.sort();
    QCOMPARE(rows, expected);
}

void TestServerDb::serverRestartedDuringCollection()
{
    PGSERVER_OR_SKIP(*m_server);
    QVERIFY(openServer());
    installTestMessageHandler();
    writeSettings({"b1/name=B1"});
    ModalRecorder boxes;
    QStringList expected;
    {
        MainWindow window;
        MainWindowProbe probe{window};
        // Ticks 2 and 3 come while the server is away.
        for (int tick = 0; tick < 6; ++tick) {
            QVERIFY(tick != 2 || m_server->stop());
            QVERIFY(tick != 4 || m_server->start());
            probe.setLatest("b1", "N", QString::number(tick), "g");
            probe.store("b1");
            expected << QStringLiteral("B1|N|%1|g").arg(tick);
        }
        QTRY_COMPARE_WITH_TIMEOUT(serverRows().replaceInStrings(QRegularExpression("^.*\\|.*\\|B1"), "B1"), expected, 20000);
    }
    QCOMPARE(boxes.count(), 1);
    qInstallMessageHandler(nullptr);
}

void TestServerDb::hostileTextsVerbatim_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");  // when not the same
    QTest::newRow("statement") << "'); DROP TABLE data;--" << QString();
    QTest::newRow("quotes, backslash") << "x' OR \"1\"='1 \\' E'\\\\'" << QString();
    QTest::newRow("dollar quote, percent") << "$$; $a$ %1 %s" << QString();
    QTest::newRow("controls") << "line\nfeed\ttab\rreturn" << QString();
    QTest::newRow("non-ASCII") << QString::fromUtf8("M\xc3\xa9rleg \xe2\x9a\x96 \xf0\x9d\x84\x9e \xe6\x97\xa5") << QString();
    QTest::newRow("70000 characters") << QString(70000, 'L') << QString();
    QTest::newRow("zero character") << QString::fromUtf8("zero\0byte", 9) << QString::fromUtf8("zero\xef\xbf\xbd" "byte");
}

void TestServerDb::hostileTextsVerbatim()
{
    PGSERVER_OR_SKIP(*m_server);
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QVERIFY(openServer());
    QString error;
    QVERIFY2(MeasurementDb::insertRow({"2026-12-07", "14:05:09", text, text, text, text}, &error), qPrintable(error));
    const QString expected = stored.isNull() ? text : stored;
    QCOMPARE(serverRows(), QStringList{QStringList({"2026-12-07", "14:05:09", expected, expected, expected, expected}).join('|')});
}

void TestServerDb::viewPages_data()
{
    QTest::addColumn<QList<int>>("rows");  // read in this order
    QTest::newRow("top down") << QList<int>{0, 1, 255, 256, 5999};
    QTest::newRow("bottom first, then the middle") << QList<int>{5999, 5744, 3001, 3000, 0};
}

void TestServerDb::viewPages()
{
    PGSERVER_OR_SKIP(*m_server);
    QFETCH(QList<int>, rows);
    // Rows 0..5999, two in each second: the newest row shows 5999.
    QVERIFY(openServer());
    QVERIFY(m_server->psql("INSERT INTO data(sampling_date, sampling_time, instrument_id, header, result, unit) "
                           "SELECT '2026-03-01', to_char(time '08:00' + n / 2 * interval '1 s', 'HH24:MI:SS'), 'B', "
                           "'', n, 'g' FROM generate_series(0, 5999) n"));
    MeasurementModel model;
    model.reload();
    QCOMPARE(model.rowCount(), 6000);
    for (int row : rows)
        QCOMPARE(model.index(row, MeasurementModel::Result).data().toString(), QString::number(5999 - row));
}

void TestServerDb::exportsAsFromSqlite()
{
    PGSERVER_OR_SKIP(*m_server);
    QVERIFY(openServer());
    const QList<MeasurementDb::Row> rows{{"2026-12-08", "00:00:01", "B2", "N", "+  1.5", "g"},
                                         {"2026-12-07", "23:59:59", "B1", "", "no result yet", "kg"},
                                         {"2026-12-07", "23:59:59", "B\"1\";,", "'x'", "-0,25\r\n", QString(3000, 'L')}};
    {
        QSqlDatabase file = DatabaseConfig::addDatabase(QString(), QStringLiteral("file"));
        QSqlQuery schema(file);
        QVERIFY(file.open() && MeasurementDb::ensureTable(schema, nullptr) == MeasurementDb::TableState::Created);
        for (const MeasurementDb::Row &row : rows)
            QVERIFY(MeasurementDb::insertRow(row, nullptr) && MeasurementDb::insertRow(row, nullptr, file));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("file"));

    auto exported = [](const QString &database) {
        QProcess process;
        process.start(VELTRANO_EXPORT, {"--database", database, "--format", "csv", "-"});
        return process.waitForFinished(30000) && process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
    };
    const QByteArray fromFile = exported(QStringLiteral("sqlite.db"));
    QVERIFY(fromFile.contains("no result yet"));
    QCOMPARE(exported(m_server->uri()), fromFile);

    QProcess refused;
    refused.start(VELTRANO_EXPORT, {"--database", QStringLiteral("postgresql://u:secret@127.0.0.1:%1/x").arg(PgServer::freePort()), "-"});
    QVERIFY(refused.waitForFinished(30000));
    QCOMPARE(refused.exitCode(), 1);
    QVERIFY(!refused.readAllStandardError().contains("secret"));
}

QTEST_MAIN(TestServerDb)
#include "tst_serverdb.moc"
