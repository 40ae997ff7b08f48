// The database on a PostgreSQL server shared by several collectors, against a
// real server of the test's own.
#include "collectionprobe.h"
#include "store/archive.h"
#include "store/database.h"
#include "store/databaseconfig.h"
#include "store/measurementdb.h"
#include "store/measurementmodel.h"
#include "modalrecorder.h"
#include "pgserver.h"
#include "startup.h"
#include "stderrcapture.h"
#include "tempworkdir.h"

#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <optional>

using namespace Veltrano;

class TestServerDb : public QObject
{
    Q_OBJECT

    // Opens the default connection on the server's table, as start-up does.
    bool openServer()
    {
        return m_server.psql(MeasurementDb::kServerCreateTable) && Startup::openDatabase(m_server.uri()) < 0;
    }
    // Instrument, header, result and unit of every row, each instrument's in key order.
    static QStringList serverRows()
    {
        QStringList rows;
        MeasurementDb::reconnectIfLost();  // the server may have restarted
        QSqlQuery query("SELECT concat_ws('|', instrument_id, header, result, unit) FROM data ORDER BY instrument_id, id");
        while (query.next())
            rows << query.value(0).toString();
        return rows;
    }

    // Runs openssl in `folder`; false with its output in `error`.
    static bool openssl(const QString &folder, const QStringList &arguments, QString *error)
    {
        QProcess process;
        process.setWorkingDirectory(folder);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start("openssl", arguments);
        const bool ok = process.waitForFinished(30000) && process.exitCode() == 0;
        if (!ok)
            *error = arguments.join(' ') + ": " + process.readAll();
        return ok;
    }
    // A throw-away CA, the server's certificate for "localhost" signed by it,
    // and another CA that signed nothing; the server restarted with TLS.
    bool makeCertificates(QString *error)
    {
        const QString folder = m_tls.path();
        const QStringList key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1"};
        return writeFile(folder + "/san.cnf", "subjectAltName=DNS:localhost\n")
               && openssl(folder, QStringList{"req", "-x509"} + key + QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-subj", "/CN=Veltrano test CA"}, error)
               && openssl(folder, QStringList{"req", "-x509"} + key + QStringList{"-keyout", "other.key", "-out", "other.crt", "-subj", "/CN=Another CA"}, error)
               && openssl(folder, QStringList{"req"} + key + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"}, error)
               && openssl(folder, {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                                   "-days", "1", "-extfile", "san.cnf", "-out", "server.crt"}, error)
               && (m_server.enableTls(readFile(folder + "/server.crt"), readFile(folder + "/server.key"))
                   || (*error = m_server.error(), false));
    }

    PgServer m_server;
    std::optional<TempWorkDir> m_dir;
    QTemporaryDir m_tls;
    bool m_tlsOn = false;

private slots:
    void initTestCase() { installTestMessageHandler(); }  // the program's, which shows a box for a lost row
    void init()
    {
        QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
        m_dir.emplace();
        const bool needsServer = qstrcmp(QTest::currentTestFunction(), "chosenUri") != 0;
        if (needsServer && !PgServer::available())
            QSKIP("the PostgreSQL server binaries are not installed");
        QVERIFY2(!needsServer
                     || m_server.psql("DROP TABLE IF EXISTS data, provenance, audit, weighing, clears, cleared_data, "
                                      "cleared_provenance, cleared_weighing; DROP FUNCTION IF EXISTS veltrano_clear(text)"),
                 qPrintable(m_server.error()));
    }

    void chosenUri_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("uri");
        const QByteArray ini("[database]\nuri=postgresql://lab/from-file\n");
        QTest::newRow("nothing: sqlite.db") << QStringList{"veltrano"} << QByteArray() << QString();
        QTest::newRow("file") << QStringList{"veltrano"} << ini << "postgresql://lab/from-file";
        QTest::newRow("option wins") << QStringList{"veltrano", "--database", "host=a dbname=b"} << ini << "host=a dbname=b";
    }
    void chosenUri()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, ini);
        QVERIFY(ini.isEmpty() || writeFile(QString::fromLatin1(DatabaseConfig::kFileName), ini));
        QTEST(DatabaseConfig::chosenUri(arguments), "uri");
    }

    void startup_data()
    {
        // The box start-up shows; the table is there already when it shows none.
        QTest::addColumn<QString>("box");
        QTest::newRow("first collector creates the table") << "Information|Database initialization: OK";
        QTest::newRow("table there: no box") << QString();
        // A collector records all the same, into its pending-rows file.
        QTest::newRow("server unreachable")
            << "Warning|The database server does not answer: server 127.0.0.1:%1, database x.\n\nVeltrano records all "
               "the same: the rows are kept on this PC and written to the server as soon as it answers.";
        // A user who may not make the table: the server's box, not the file's.
        QTest::newRow("table not allowed")
            << "Error|Cannot use the database on the server! Exiting...\n\nserver 127.0.0.1:%2, database postgres";
    }
    void startup()
    {
        QFETCH(QString, box);
        const bool reachable = !box.startsWith("Warning");
        const bool refused = box.startsWith("Error");
        const quint16 port = PgServer::freePort();
        QVERIFY(!box.isEmpty() || m_server.psql(MeasurementDb::kServerCreateTable));
        QVERIFY(!refused || m_server.psql("DROP ROLE IF EXISTS visitor; CREATE ROLE visitor LOGIN"));
        ModalRecorder boxes;
        const QString unreachable = QStringLiteral("postgresql://veltrano:secret@127.0.0.1:%1/x").arg(port);
        const QString uri = !reachable ? unreachable
                            : refused  ? QString(m_server.uri()).replace("veltrano@", "visitor@")
                                       : m_server.uri();
        QCOMPARE(Startup::openDatabase(uri), refused ? 1 : -1);
        box.replace("%1", QString::number(port)).replace("%2", QString::number(QUrl(m_server.uri()).port()));
        QTRY_COMPARE(boxes.count() ? boxes.boxes().first().title + '|' + boxes.boxes().first().text : QString(), box);
        if (reachable && !refused)
            QVERIFY(child<QPushButton>(&*std::make_unique<MainWindow>(), "uClear")->isEnabled());
    }

    void twoCollectorsAtOnce()
    {
        // Both start on a server without the table: both make sure it exists, then store.
        QStringList expected;
        std::unique_ptr<QThread> collectors[2];
        for (int c = 0; c < 2; ++c) {
            const QString name = QStringLiteral("PC%1").arg(c);
            for (int tick = 0; tick < 300; ++tick)
                expected << name + QStringLiteral("||%1|g").arg(tick);
            collectors[c].reset(QThread::create([uri = m_server.uri(), name] {
                {
                    QSqlDatabase db = DatabaseConfig::addDatabase(uri, name);
                    QSqlQuery query(db);
                    for (int tick = 0; tick < 300 && db.open() && MeasurementDb::ensureTable(query, nullptr) != MeasurementDb::TableState::Failed; ++tick)
                        MeasurementDb::insertRow({"2026-12-07", "14:05:09", name, "", QString::number(tick), "g"}, nullptr, db);
                }
                QSqlDatabase::removeDatabase(name);
            }));
            collectors[c]->start();
        }
        QVERIFY(collectors[0]->wait(60000) && collectors[1]->wait(60000));
        QVERIFY(DatabaseConfig::addDatabase(m_server.uri()).open());
        QCOMPARE(serverRows(), expected);
    }

    void serverRestartedDuringCollection()
    {
        QVERIFY(openServer());
        writeSettings({"b1/name=B1"});
        ModalRecorder boxes;
        QStringList expected;
        {
            MainWindow window;
            MainWindowProbe probe{window};
            // Ticks 2 and 3 come while the server is away.
            for (int tick = 0; tick < 6; ++tick) {
                QVERIFY(tick == 2 ? m_server.stop() : tick != 4 || m_server.start());
                probe.storage().store(testRow("B1", "N", QString::number(tick), "g"));
                expected << QStringLiteral("B1|N|%1|g").arg(tick);
            }
            QTRY_COMPARE_WITH_TIMEOUT(serverRows(), expected, 20000);
        }
        QCOMPARE(boxes.count(), 1);
    }

    // The chain on a server, as in a file: intact, then a row changed by psql.
    void verified()
    {
        QVERIFY(openServer());
        QString error;
        int failedAt = 0;
        const QVector<MeasurementDb::Row> rows(3, {"2026-12-07", "14:05:09", "B1", "", "+1.0", "g"});
        QVERIFY2(MeasurementDb::insertRows(rows, &error, &failedAt), qPrintable(error));
        const auto verify = [this](int status) {
            QProcess process;
            process.start(VELTRANO_VERIFY, {"--database", m_server.uri()});
            return process.waitForFinished(30000) && process.exitCode() == status ? process.readAllStandardOutput()
                                                                                   : QByteArray("failed");
        };
        QVERIFY(verify(0).startsWith("intact: 3 rows with provenance, 3 intact"));
        QVERIFY(m_server.psql("UPDATE data SET result = '+2.0' WHERE id = 2"));
        QVERIFY(verify(1).startsWith("row 2 (2026-12-07 14:05:09, B1): changed\nbroken: 3 rows"));
    }

    // Clear on the server by the owner, and with the roles the administrator
    // installed: a supervisor's archives, a collector's is refused before the
    // question, and neither may change or delete a row itself.
    void roles_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<bool>("mayClear");
        QTest::newRow("the tables' owner, without the roles") << "veltrano" << true;
        QTest::newRow("supervisor") << "ben" << true;
        QTest::newRow("collector") << "anna" << false;
    }
    void roles()
    {
        QFETCH(QString, login);
        QFETCH(bool, mayClear);
        QVERIFY(openServer());
        if (login != "veltrano") {
            QVERIFY2(MeasurementDb::ensureSideTables(QSqlDatabase::database(), nullptr), "side tables");
            QFile roles(qEnvironmentVariable("VELTRANO_SOURCE_DIR") + "/dist/postgresql-roles.sql");
            QVERIFY(roles.open(QIODevice::ReadOnly));
            QVERIFY2(m_server.psql(QString::fromUtf8(roles.readAll())), qPrintable(m_server.error()));
            QVERIFY2(m_server.psql("DROP ROLE IF EXISTS anna, ben; CREATE ROLE anna LOGIN IN ROLE veltrano_collector; "
                                   "CREATE ROLE ben LOGIN IN ROLE veltrano_supervisor"),
                     qPrintable(m_server.error()));
        }
        QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
        const QString uri = QString(m_server.uri()).replace("veltrano@", login + "@");
        // Starts and records with the tables as they are, altering none.
        const int logged = m_server.log().size();
        ModalRecorder boxes;
        QCOMPARE(Startup::openDatabase(uri), -1);
        QCOMPARE(boxes.count(), 0);
        QString error;
        int failedAt = 0;
        const QVector<MeasurementDb::Row> rows(3, {"2026-12-07", "14:05:09", "B1", "", "+1.0", "g"});
        QVERIFY2(MeasurementDb::insertRows(rows, &error, &failedAt), qPrintable(error));
        QVERIFY2(!m_server.log().mid(logged).contains("ERROR:"), m_server.log().mid(logged).constData());
        QSqlQuery query;
        if (login != "veltrano") {
            for (const char *statement : {"UPDATE data SET result = '+2.0'", "DELETE FROM data", "UPDATE provenance SET state = ''",
                                          "DELETE FROM provenance", "UPDATE audit SET kind = ''", "DELETE FROM audit",
                                          "DELETE FROM cleared_data", "INSERT INTO cleared_data SELECT 1, id, sampling_date, "
                                          "sampling_time, instrument_id, header, result, unit, '', '' FROM data"}) {
                QVERIFY2(!query.exec(statement), statement);
                QVERIFY2(query.lastError().databaseText().contains("permission denied"), qPrintable(query.lastError().text()));
            }
        }

        {
            MainWindow window;
            boxes.queueAnswer(QMessageBox::Yes);
            child<QPushButton>(&window, "uClear")->click();
            QTRY_COMPARE(boxes.count(), 1);
            QCOMPARE(boxes.texts().first(), mayClear ? "Do you really want to delete all the previously recorded data?"
                                                     : Archive::kSupervisorNeeded);
            const auto count = [](const char *table) {
                QSqlQuery query(QStringLiteral("SELECT count(*) FROM ") + table);
                return query.next() ? query.value(0).toInt() : -1;
            };
            QTRY_COMPARE(count("cleared_data"), mayClear ? 3 : 0);
            QCOMPARE(count("cleared_provenance"), mayClear ? 3 : 0);
            QCOMPARE(count("data"), mayClear ? 0 : 3);
            QCOMPARE(count("provenance"), mayClear ? 0 : 3);
            QTRY_COMPARE(Startup::boxesWaiting(), 0);
        }
        // Whoever cleared, as the operating system and the server know them.
        QVERIFY(!mayClear || (query.exec("SELECT cleared_by FROM clears") && query.next()
                              && query.value(0).toString().endsWith(", login " + login)));
        QProcess verify;
        verify.start(VELTRANO_VERIFY, {"--database", uri});
        QVERIFY(verify.waitForFinished(30000));
        const QByteArray verified = verify.readAllStandardOutput();
        QVERIFY2(verify.exitCode() == 0 && verified.startsWith(mayClear ? "intact: 3 rows with provenance (3 of them archived"
                                                                        : "intact: 3 rows with provenance, 3 intact"),
                 verified.constData());
        QProcess exported;
        exported.start(VELTRANO_EXPORT, {"--database", uri, "--cleared", "-"});
        QVERIFY(exported.waitForFinished(30000) && exported.exitCode() == 0);
        QCOMPARE(exported.readAllStandardOutput().count("2026-12-07,14:05:09,B1,+1.0,g,1.0,"), mayClear ? 3 : 0);
    }

    // Encrypted links: the server's name and certificate checked against the
    // CA the URI names, by the library and by the programs.
    void tls_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("parameters");
        QTest::addColumn<QString>("refusal");  // empty: accepted, encrypted
        QTest::newRow("verify-full, right CA and host") << "localhost" << "sslmode=verify-full&sslrootcert=ca.crt" << "";
        QTest::newRow("verify-full, wrong host name") << "127.0.0.1" << "sslmode=verify-full&sslrootcert=ca.crt"
                                                      << "does not match host name \"127.0.0.1\"";
        QTest::newRow("verify-full, unknown CA") << "localhost" << "sslmode=verify-full&sslrootcert=other.crt"
                                                 << "certificate verify failed (the server's certificate is not "
                                                    "signed by the CA that sslrootcert names)";
        QTest::newRow("require") << "127.0.0.1" << "sslmode=require" << "";
    }
    void tls()
    {
        QFETCH(QString, host);
        QFETCH(QString, parameters);
        QFETCH(QString, refusal);
        QString error;
        QVERIFY2(m_tlsOn || (m_tlsOn = makeCertificates(&error)), qPrintable(error));
        QVERIFY(m_server.psql(MeasurementDb::kServerCreateTable));
        const QString uri = QStringLiteral("postgresql://veltrano@%1:%2/postgres?%3")
                                .arg(host)
                                .arg(QUrl(m_server.uri()).port())
                                .arg(QString(parameters).replace("sslrootcert=", "sslrootcert=" + m_tls.path() + '/'));
        {
            const Database::Opened opened = Database::open(uri, Database::Mode::ReadOnly, "tls");
            QCOMPARE(opened.usable(), refusal.isEmpty());
            QVERIFY2(opened.error.contains(refusal), qPrintable(opened.error));
            QSqlQuery query(QSqlDatabase::database("tls", false));
            QVERIFY(!opened.usable()
                    || (query.exec("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()") && query.next()
                        && query.value(0).toBool()));
        }
        QSqlDatabase::removeDatabase("tls");
        // The programs take the same URI, and say why they cannot connect.
        for (const auto &[program, arguments] :
             {std::pair(VELTRANO_VERIFY, QStringList{"--database", uri}),
              std::pair(VELTRANO_EXPORT, QStringList{"--database", uri, "-"})}) {
            QProcess process;
            process.start(program, arguments);
            QVERIFY(process.waitForFinished(30000));
            const QString errors = process.readAllStandardError();
            QVERIFY2(process.exitCode() == (refusal.isEmpty() ? 0 : 1) && errors.contains(refusal), qPrintable(errors));
        }
    }

    void viewPages()
    {
        // Rows 0..5999, two in each second: the newest row shows 5999.
        QVERIFY(openServer());
        QVERIFY(m_server.psql("INSERT INTO data(sampling_date, sampling_time, instrument_id, header, result, unit) "
                               "SELECT '2026-03-01', to_char(time '08:00' + n / 2 * interval '1 s', 'HH24:MI:SS'), 'B', "
                               "'', n, 'g' FROM generate_series(0, 5999) n"));
        MeasurementModel model;
        model.reload();
        QCOMPARE(model.rowCount(), 6000);
        for (int row : {5999, 5744, 3001, 3000, 0, 1, 255, 256})  // the bottom first, then jumps
            QCOMPARE(model.index(row, MeasurementModel::Result).data().toString(), QString::number(5999 - row));
    }

    void exportsAsFromSqlite()
    {
        QVERIFY(openServer());
        // Hostile texts and rows of one second: stored and read back exactly as
        // sqlite.db stores them. A zero character, which the server cannot
        // hold, becomes U+FFFD there.
        const QList<MeasurementDb::Row> rows{
            {"2026-12-08", "00:00:01", "'); DROP TABLE data;--", "x' OR \"1\"='1 \\' E'\\\\'", "$$; $a$ %1 %s", "g"},
            {"2026-12-07", "23:59:59", "B1", "", "no result yet", QString(70000, 'L')},
            {"2026-12-07", "23:59:59", "B\"1\";,", "line\nfeed\ttab\rreturn", QString::fromUtf8("M\xc3\xa9rleg \xe2\x9a\x96 \xf0\x9d\x84\x9e"), "kg"},
            {"2026-12-07", "23:59:59", "B2", "", QString::fromUtf8("zero\xef\xbf\xbd" "byte"), "g"}};
        {
            QSqlDatabase file = DatabaseConfig::addDatabase(QString(), QStringLiteral("file"));
            QSqlQuery schema(file);
            QVERIFY(file.open() && MeasurementDb::ensureTable(schema, nullptr) == MeasurementDb::TableState::Created);
            for (MeasurementDb::Row row : rows)  // the zero character goes to the server
                QVERIFY(MeasurementDb::insertRow(row, nullptr, file)
                        && MeasurementDb::insertRow((row.result.replace(QChar::ReplacementCharacter, QChar()), row), nullptr));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("file"));

        auto exported = [](const QString &database, int status) {
            QProcess process;
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(VELTRANO_EXPORT, {"--database", database, "--format", "csv", "-"});
            return process.waitForFinished(30000) && process.exitCode() == status ? process.readAll() : QByteArray("failed");
        };
        const QByteArray fromFile = exported(QStringLiteral("sqlite.db"), 0);
        QVERIFY(fromFile.contains("no result yet"));
        QCOMPARE(exported(m_server.uri(), 0), fromFile);
        QVERIFY(!exported(QStringLiteral("postgresql://u:secret@127.0.0.1:%1/x").arg(PgServer::freePort()), 1).contains("secret"));
    }
};

QTEST_MAIN(TestServerDb)
#include "tst_serverdb.moc"
