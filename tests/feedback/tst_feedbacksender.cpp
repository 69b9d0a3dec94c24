#include "CL.h"
#include "FeedbackLog.h"
#include "FeedbackPayload.h"
#include "trellis/MetaTypes.h"
#include "trellis/Record.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <optional>

namespace {

Record questionFields(const QString &question, const QString &log = QStringLiteral("log text"))
{
    Record r;
    r.Add(QStringLiteral("name"), QStringLiteral("Ann"));
    r.Add(QStringLiteral("email"), QStringLiteral("ann@example.org"));
    r.Add(QStringLiteral("question"), question);
    r.Add(QStringLiteral("log"), log);
    return r;
}

const QRegularExpression guidForm(QStringLiteral(
    "^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));

}

class TestFeedbackSender : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        RegisterTrellisMetaTypes();
    }
    void init()
    {
        m_svc.emplace();
        QVERIFY(m_svc->start());
        m_cl = std::make_unique<CL>();
        m_cl->setEndpoint(m_svc->endpoint());
    }
    void cleanup()
    {
        m_cl.reset();
        m_svc.reset();
    }
    void escapes_data()
    {
        QTest::addColumn<bool>("url");   // else XML
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("xml-all-five") << false << "&\"<>'" << "&amp;&quot;&lt;&gt;&apos;";
        QTest::newRow("xml-non-ascii-kept") << false << QStringLiteral("é€😀") << QStringLiteral("é€😀");
        QTest::newRow("xml-line-ends-kept") << false << "a\r\nb\tc" << "a\r\nb\tc";
        QTest::newRow("xml-control-character-replaced") << false << QStringLiteral("a\x01" "b") << QStringLiteral("a\uFFFDb");
        QTest::newRow("xml-lone-surrogate-replaced") << false << QString(QChar(0xD800)) + QLatin1Char('x') << QStringLiteral("\uFFFDx");
        QTest::newRow("url-plus") << true << "a+b" << "a%2Bb";
        QTest::newRow("url-cr-lf") << true << "a\r\nb" << "a%0D%0Ab";
        QTest::newRow("url-backslash") << true << "MU\\Question" << "MU%5CQuestion";
        QTest::newRow("url-nothing-else-changed") << true << "AZaz09/= b&c%d" << "AZaz09/= b&c%d";
    }
    void escapes()
    {
        QFETCH(bool, url);
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(url ? CL::UrlEncode(text) : CL::XmlEscape(text), escaped);
    }
    void successStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("success");
        for (const auto &[status, success] : QList<QPair<int, bool>>{{200, true}, {206, true}, {302, true}, {304, true},
                                                                  {201, false}, {204, false}, {301, false}, {400, false},
                                                                  {404, false}, {500, false}})
            QTest::newRow(qPrintable(QString::number(status))) << status << success;
    }
    void successStatus()
    {
        // The table itself; the rows sent below check that the answer goes through it.
        QFETCH(int, status);
        QFETCH(bool, success);
        QCOMPARE(CL::IsSuccessStatus(status), success);
    }
    void send_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("200-ok") << "MU\\Question" << 200 << QByteArray("OK");
        QTest::newRow("slash-in-category-becomes-backslash") << "MU/Question" << 200 << QByteArray("OK");
        QTest::newRow("500-refused-gives-its-text") << "MU\\Question" << 500 << QByteArray("Internal Server Error");
    }
    void send()
    {
        QFETCH(QString, category);
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        m_svc->server.setFallback({status, reason});
        const bool success = CL::IsSuccessStatus(status);
        QString errorText = QStringLiteral("stale");
        bool sent = !success;
        m_cl->Send(category, questionFields(QStringLiteral("Why <this>?"), QStringLiteral("L5 0 X.Y line")), errorText, sent);
        QCOMPARE(sent, success);
        QCOMPARE(errorText, success ? QString() : QString::fromLatin1(reason));
        QCOMPARE(m_svc->server.requests().size(), 1);
        // The working files are gone once the answer is in.
        QCOMPARE(workFiles(), QStringList());
        if (!success)
            return;

        const ScriptedHttpServer::Request request = m_svc->server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/php/ic.php"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
        const FeedbackPayload p = FeedbackPayload::Decode(request.body);
        QVERIFY2(p.error.isEmpty(), qPrintable(p.error));
        QCOMPARE(p.category, QStringLiteral("MU\\Question"));
        QVERIFY2(guidForm.match(p.id).hasMatch(), qPrintable(p.id));
        QVERIFY(CL::NewGuidText() != CL::NewGuidText());   // each report its own id
        QCOMPARE(p.subject, QStringLiteral("MU\\Question\\") + p.id);
        QCOMPARE(p.archiveEntries, QStringList{p.id + QStringLiteral(".xml")});
        QCOMPARE(p.fieldNames(), (QStringList{"name", "email", "question", "log"}));
        QCOMPARE(p.field(QStringLiteral("question")), QStringLiteral("Why <this>?"));
        QCOMPARE(p.field(QStringLiteral("log")), QStringLiteral("L5 0 X.Y line"));
    }
    void silentServerHitsTimeLimit()
    {
        m_svc->server.setFallback({.silent = true});
        m_cl->setTimeLimitMs(400);
        QSignalSpy gone(&m_svc->server, &ScriptedHttpServer::clientDisconnected);
        QString errorText;
        bool sent = true;
        QElapsedTimer clock;
        clock.start();
        m_cl->Send(QStringLiteral("MU\\Question"), questionFields(QStringLiteral("q")), errorText, sent);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(!sent);
        QCOMPARE(errorText, CL::TimedOutText);
        QVERIFY2(elapsed >= 390 && elapsed < 5000, qPrintable(QString::number(elapsed)));
        QCOMPARE(m_svc->server.requests().size(), 1);
        // The request was aborted: the connection is closed, not left hanging.
        QVERIFY(gone.count() > 0 || gone.wait(5000));
        QCOMPARE(workFiles(), QStringList());
    }
    void noServiceSendsNothing_data()
    {
        QTest::addColumn<QString>("endpoint");   // "closed": a port nothing listens on
        QTest::addColumn<bool>("configured");
        QTest::newRow("closed-port") << "closed" << true;
        QTest::newRow("not-a-web-address") << QStringLiteral("file:///tmp/ic.php") << false;
        QTest::newRow("no-host") << QStringLiteral("http:///php/ic.php") << false;
    }
    void noServiceSendsNothing()
    {
        QFETCH(QString, endpoint);
        QFETCH(bool, configured);
        if (endpoint == QLatin1String("closed")) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            endpoint = QStringLiteral("http://127.0.0.1:%1/php/ic.php").arg(probe.serverPort());
        }
        m_cl->setEndpoint(QUrl(endpoint));
        QCOMPARE(m_cl->EndpointConfigured(), configured);
        QString errorText;
        bool sent = true;
        QElapsedTimer clock;
        clock.start();
        m_cl->Send(QStringLiteral("MU\\Bug"), questionFields(QStringLiteral("q")), errorText, sent);
        QVERIFY(!sent);
        QVERIFY(clock.elapsed() < 10000);
        QVERIFY(errorText != CL::TimedOutText);
        QVERIFY2(errorText.contains(QStringLiteral("endpoint")) != configured, qPrintable(errorText));
        QCOMPARE(m_svc->server.connectionCount(), 0);
        QCOMPARE(workFiles(), QStringList());
    }
    void endpointFromServiceConfiguration()
    {
        CL fromConfig; // no endpoint set: the configuration decides on each Send
        // The shipped configuration names no endpoint.
        QVERIFY(!fromConfig.EndpointConfigured());
        QVERIFY(m_svc->home.writeFile(QStringLiteral("services.json"),
                                      "{ \"feedbackEndpoint\": \"" + m_svc->endpoint().toEncoded() + "\" }"));
        QCOMPARE(fromConfig.Endpoint(), m_svc->endpoint());
        QString errorText;
        bool sent = false;
        fromConfig.Send(QStringLiteral("MU\\Testimonial"), questionFields(QStringLiteral("q")), errorText, sent);
        QVERIFY2(sent, qPrintable(errorText));
        QCOMPARE(m_svc->server.requests().size(), 1);
    }
    void maskHidesSecrets_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("kept");
        QTest::newRow("pop3-pass-command") << "L5 0 CReceiver.Run PASS hunter2" << "hunter2" << "PASS ****";
        QTest::newRow("pass-already-masked-stays") << "L5 0 CReceiver.Run PASS ****" << "" << "PASS ****";
        QTest::newRow("imap-login") << "A1 LOGIN bob topsecret" << "topsecret" << "LOGIN bob ****";
        QTest::newRow("sasl-auth") << "AUTH PLAIN AGJvYgBzZWNyZXQ=" << "AGJvYgBzZWNyZXQ=" << "AUTH PLAIN ****";
        QTest::newRow("http-basic") << "Authorization: Basic Ym9iOnNlY3JldA==" << "Ym9iOnNlY3JldA=="
                                    << "Authorization: Basic ****";
        QTest::newRow("key-value") << "Pwd=abc123; Server=x" << "abc123" << "Server=x";
        QTest::newRow("password-quoted") << "password: 'a b c'" << "a b c" << "password: ****";
        QTest::newRow("address-credentials") << "https://bob:pw42@mail.example.org/x" << "pw42"
                                              << "https://bob:****@mail.example.org/x";
        QTest::newRow("prose-left-alone") << "Subject: please pass the salt" << "" << "please pass the salt";
    }
    void maskHidesSecrets()
    {
        QFETCH(QString, line);
        QFETCH(QString, secret);
        QFETCH(QString, kept);
        const QString masked = FeedbackLog::Mask(line);
        if (!secret.isEmpty())
            QVERIFY2(!masked.contains(secret), qPrintable(masked));
        QVERIFY2(masked.contains(kept), qPrintable(masked));
    }
    void logTailStartsAtLine()
    {
        const QString path = QDir(m_svc->home.path()).filePath(QStringLiteral("big.log"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < 2000; ++i)
            file.write(QByteArray("line ") + QByteArray::number(i).rightJustified(5, '0') + " PASS pw" + QByteArray::number(i) + '\n');
        file.close();
        const QString tail = FeedbackLog::FileText(path, 1000);
        QVERIFY(tail.size() <= 1000);
        QVERIFY2(tail.startsWith(QStringLiteral("line ")), qPrintable(tail.left(40)));
        QVERIFY(tail.endsWith(QStringLiteral("line 01999 PASS ****\n")));
        QVERIFY(!tail.contains(QStringLiteral("pw")));
        QCOMPARE(FeedbackLog::FileText(QDir(m_svc->home.path()).filePath(QStringLiteral("absent.log"))), QString());
        QCOMPARE(FeedbackLog::Text(nullptr), QString());
        // The receivers never log a password (their own tests); an older version's line might.
        const LogPtr log = m_svc->home.log();
        log->Write(0, QStringLiteral("Sent: PASS Wr0ng-Pa55word"), 5, QStringLiteral("Test.olderVersionLine"));
        const QString attached = FeedbackLog::Text(log);
        QVERIFY(attached.contains(QStringLiteral("Test.olderVersionLine Sent: PASS ****")));
        QVERIFY(!attached.contains(QStringLiteral("Wr0ng")));
    }
private:
    QStringList workFiles() const
    {
        return QDir(m_cl->workDir()).entryList(QDir::Files | QDir::Hidden);
    }
    std::optional<FeedbackService> m_svc;
    std::unique_ptr<CL> m_cl;
};

QTEST_GUILESS_MAIN(TestFeedbackSender)
#include "tst_feedbacksender.moc"
