// The database on a PostgreSQL server shared by several collectors, against a
// real server of the test's own.
#include "databaseconfig.h"
#include "mainwindow.h"
#include "measurementdb.h"
#include "modalrecorder.h"
#include "pgserver.h"
#include "startup.h"
#include "tempworkdir.h"

#include <QPushButton>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace Veltrano;

namespace {

// Every row of the default connection's table, in key order, columns joined by '|'.
QStringList serverRows()
{
    QStringList rows;
    QSqlQuery query(QStringLiteral("SELECT sampling_date, sampling_time, instrument_id, header, result, unit "
                                   "FROM data ORDER BY id"));
    while (query.next()) {
        QStringList values;
        for (int column = 0; column < 6; ++column)
            values << query.value(column).toString();
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}

} // namespace

class TestServerDb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void chosenUri_data();
    void chosenUri();
    void serverName_data();
    void serverName();
    void startup_data();
    void startup();
    void twoCollectorsAtOnce();
    void serverRestarted();
    void hostileTextsVerbatim_data();
    void hostileTextsVerbatim();

private:
    std::unique_ptr<PgServer> m_server;
    std::unique_ptr<TempWorkDir> m_dir;
};

void TestServerDb::initTestCase()
{
    m_server = std::make_unique<PgServer>();
}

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
    if (!ini.isEmpty())
        QVERIFY(writeFile(QString::fromLatin1(DatabaseConfig::kFileName), ini));
    QCOMPARE(DatabaseConfig::chosenUri(arguments), uri);
}

void TestServerDb::serverName_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("name");
    QTest::newRow("password left out") << "postgresql://collector:secret@db.lab.example:5433/balances"
                                       << "server db.lab.example:5433, database balances";
    QTest::newRow("socket folder") << "postgresql:///balances?host=%2Fvar%2Frun%2Fpostgresql"
                                   << "server /var/run/postgresql, database balances";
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
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<bool>("tablePresent");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("box");
    QTest::newRow("first collector creates the table") << true << false << -1 << "Information|Database initialization: OK";
    QTest::newRow("table there: no box") << true << true << -1 << QString();
    QTest::newRow("server unreachable") << false << false << 1
                                        << "Error|Cannot open the database! (SQLITE error) Exiting...\n\nserver "
                                           "127.0.0.1:%1, database postgres";
}

void TestServerDb::startup()
{
    PGSERVER_OR_SKIP(*m_server);
    QFETCH(bool, reachable);
    QFETCH(bool, tablePresent);
    QFETCH(int, status);
    QFETCH(QString, box);
    QString uri = m_server->uri();
    if (!reachable) {
        const quint16 port = PgServer::freePort();
        uri = QStringLiteral("postgresql://veltrano@127.0.0.1:%1/postgres").arg(port);
        box = box.arg(port);
    }
    if (tablePresent)
        QVERIFY(m_server->psql(QString::fromLatin1(MeasurementDb::kServerCreateTable)));

    ModalRecorder boxes;
    QSqlQuery schemaQuery;
    QCOMPARE(Startup::openDatabase(schemaQuery, uri), status);
    const QStringList shown = boxes.count() ? QStringList{boxes.boxes().first().title + '|' + boxes.boxes().first().text}
                                            : QStringList();
    QCOMPARE(shown, box.isEmpty() ? QStringList() : QStringList{box});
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
    for (const char *name : {"PC1", "PC2"}) {
        for (int tick = 0; tick < kTicks; ++tick)
            expected << QStringLiteral("2026-12-07|14:05:09|%1||%2|g").arg(QLatin1String(name)).arg(tick);
    }
    QStringList rows = serverRows();
    rows.sort();
    expected.sort();
    QCOMPARE(rows, expected);
}

void TestServerDb::serverRestarted()
{
    PGSERVER_OR_SKIP(*m_server);
    QVERIFY(m_server->psql(QString::fromLatin1(MeasurementDb::kServerCreateTable)));
    QVERIFY(DatabaseConfig::addDatabase(m_server->uri()).open());
    const MeasurementDb::Row row{"2026-12-07", "14:05:09", "B1", "", "+1.0", "g"};
    QVERIFY(MeasurementDb::insertRow(row, nullptr));
    QVERIFY(m_server->stop());
    QVERIFY(!MeasurementDb::insertRow(row, nullptr));
    QVERIFY(m_server->start());
    QVERIFY(MeasurementDb::insertRow(row, nullptr));
    QCOMPARE(serverRows().size(), 2);
}

void TestServerDb::hostileTextsVerbatim_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    const QString drop = QStringLiteral("'); DROP TABLE data;--");
    QTest::newRow("statement") << drop << drop;
    QTest::newRow("quotes, backslash") << "x' OR \"1\"='1 \\' E'\\\\'" << "x' OR \"1\"='1 \\' E'\\\\'";
    QTest::newRow("dollar quote") << "$$; $a$ %1 %s" << "$$; $a$ %1 %s";
    QTest::newRow("controls") << "line\nfeed\ttab\rreturn" << "line\nfeed\ttab\rreturn";
    const QString unicode = QString::fromUtf8("M\xc3\xa9rleg \xe2\x9a\x96 \xf0\x9d\x84\x9e \xe6\x97\xa5");
    QTest::newRow("non-ASCII") << unicode << unicode;
    QTest::newRow("70000 characters") << QString(70000, 'L') << QString(70000, 'L');
    QTest::newRow("zero character") << QString::fromUtf8("zero\0byte", 9) << QString::fromUtf8("zero\xef\xbf\xbd" "byte");
}

void TestServerDb::hostileTextsVerbatim()
{
    PGSERVER_OR_SKIP(*m_server);
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QVERIFY(m_server->psql(QString::fromLatin1(MeasurementDb::kServerCreateTable)));
    QSqlQuery schemaQuery;
    QCOMPARE(Startup::openDatabase(schemaQuery, m_server->uri()), -1);
    QString error;
    QVERIFY2(MeasurementDb::insertRow({"2026-12-07", "14:05:09", text, text, text, text}, &error), qPrintable(error));
    const QStringList row{"2026-12-07", "14:05:09", stored, stored, stored, stored};
    QCOMPARE(serverRows(), QStringList{row.join('|')});
}

QTEST_MAIN(TestServerDb)
#include "tst_serverdb.moc"
