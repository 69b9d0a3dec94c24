#include "CL.h"
#include "ScriptedHttpServer.h"
#include "TestHome.h"
#include "FeedbackLog.h"
#include "FeedbackPayload.h"
#include "FakePop3Server.h"
#include "receive/ReceiveWorkers.h"
#include "receive/ReceiverMessages.h"
#include "ReceiverRun.h"
#include "trellis/MetaTypes.h"
#include "trellis/Record.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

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
        RegisterReceiveWorkers();
    }
    void init()
    {
        m_home = std::make_unique<TestHome>();
        QVERIFY(m_home->isValid());
        m_server = std::make_unique<ScriptedHttpServer>();
        m_server->setFallback({});   // the service answers 200 OK
        QVERIFY(m_server->listen());
        m_cl = std::make_unique<CL>();
        m_cl->setEndpoint(endpoint());
    }
    void cleanup()
    {
        m_cl.reset();
        m_server.reset();
        m_home.reset();
    }
    void xmlEscape_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "Hello world" << "Hello world";
        QTest::newRow("all-five") << "&\"<>'" << "&amp;&quot;&lt;&gt;&apos;";
        QTest::newRow("entity-is-escaped-again") << "&lt;" << "&amp;lt;";
        QTest::newRow("markup-in-text") << "<b>x</b>" << "&lt;b&gt;x&lt;/b&gt;";
        QTest::newRow("non-ascii-kept") << QStringLiteral("é€😀") << QStringLiteral("é€😀");
        QTest::newRow("line-ends-kept") << "a\r\nb\tc" << "a\r\nb\tc";
        QTest::newRow("control-character-replaced") << QStringLiteral("a\x01" "b") << QStringLiteral("a\uFFFDb");
        QTest::newRow("lone-surrogate-replaced") << QString(QChar(0xD800)) + QLatin1Char('x')
                                                 << QStringLiteral("\uFFFDx");
    }
    void xmlEscape()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(CL::XmlEscape(text), escaped);
    }
    void urlEncode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("plus") << "a+b" << "a%2Bb";
        QTest::newRow("cr-lf") << "a\r\nb" << "a%0D%0Ab";
        QTest::newRow("backslash") << "MU\\Question" << "MU%5CQuestion";
        QTest::newRow("base64-alphabet-untouched") << "AZaz09/=" << "AZaz09/=";
        QTest::newRow("nothing-else-changed") << "a b&c%d" << "a b&c%d";
    }
    void urlEncode()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(CL::UrlEncode(text), encoded);
    }
    void newGuidText()
    {
        const QString a = CL::NewGuidText();
        const QString b = CL::NewGuidText();
        QVERIFY2(guidForm.match(a).hasMatch(), qPrintable(a));
        QVERIFY2(guidForm.match(b).hasMatch(), qPrintable(b));
        QVERIFY(a != b);
    }
    void documentLayout()
    {
        Record r;
        r.Add(QStringLiteral("name"), QStringLiteral("A<B"));
        r.Add(QStringLiteral("log"), QString());
        QCOMPARE(CL::BuildDocument(QStringLiteral("MU\\Bug"), QStringLiteral("{ID}"), r),
                 QStringLiteral("<xml><cat>MU\\Bug</cat><id>{ID}</id><name>A&lt;B</name><log></log></xml>"));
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
    void sendSucceeds_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("200-ok") << 200 << QByteArray("OK");
        QTest::newRow("302-found-not-followed") << 302 << QByteArray("Found");
    }
    void sendSucceeds()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        m_server->setFallback({status, reason});
        const FeedbackPayload p =
            sendAndDecode(QStringLiteral("MU\\Question"), questionFields(QStringLiteral("Why <this>?"), QStringLiteral("L5 0 X.Y line")));
        QVERIFY2(p.error.isEmpty(), qPrintable(p.error));

        const ScriptedHttpServer::Request request = m_server->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/php/ic.php"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(request.body.startsWith("subject=MU%5CQuestion%5C{"));
        QVERIFY(request.body.contains("&value="));

        QCOMPARE(p.category, QStringLiteral("MU\\Question"));
        QVERIFY2(guidForm.match(p.id).hasMatch(), qPrintable(p.id));
        QCOMPARE(p.subject, QStringLiteral("MU\\Question\\") + p.id);
        QCOMPARE(p.archiveEntries, QStringList{p.id + QStringLiteral(".xml")});
        QCOMPARE(p.fieldNames(), (QStringList{"name", "email", "question", "log"}));
        QCOMPARE(p.field(QStringLiteral("question")), QStringLiteral("Why <this>?"));
        QCOMPARE(p.field(QStringLiteral("log")), QStringLiteral("L5 0 X.Y line"));
        QVERIFY(p.xml.contains("<question>Why &lt;this&gt;?</question>"));
        QVERIFY(!p.xml.contains('\n'));
        QVERIFY(!p.xml.startsWith("<?xml"));
        // The working files are gone once the answer is in.
        QCOMPARE(workFiles(), QStringList());
    }
    void slashInCategoryBecomesBackslash()
    {
        const FeedbackPayload p = sendAndDecode(QStringLiteral("MU/Suggestion"), questionFields(QStringLiteral("q")));
        QVERIFY2(p.error.isEmpty(), qPrintable(p.error));
        QCOMPARE(p.category, QStringLiteral("MU\\Suggestion"));
        QVERIFY(p.subject.startsWith(QStringLiteral("MU\\Suggestion\\{")));
    }
    void refusedStatusGivesItsText_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("500-internal-server-error") << 500 << QByteArray("Internal Server Error");
    }
    void refusedStatusGivesItsText()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        m_server->setFallback({status, reason});
        QString errorText;
        bool sent = true;
        m_cl->Send(QStringLiteral("MU\\Question"), questionFields(QStringLiteral("q")), errorText, sent);
        QVERIFY(!sent);
        QCOMPARE(errorText, QString::fromLatin1(reason));
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(workFiles(), QStringList());
    }
    void silentServerHitsTimeLimit()
    {
        QCOMPARE(CL().timeLimitMs(), 20000);
        m_server->setFallback({.silent = true});
        m_cl->setTimeLimitMs(400);
        QSignalSpy gone(m_server.get(), &ScriptedHttpServer::clientDisconnected);
        QString errorText;
        bool sent = true;
        QElapsedTimer clock;
        clock.start();
        m_cl->Send(QStringLiteral("MU\\Question"), questionFields(QStringLiteral("q")), errorText, sent);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(!sent);
        QCOMPARE(errorText, CL::TimedOutText);
        QVERIFY2(elapsed >= 390 && elapsed < 5000, qPrintable(QString::number(elapsed)));
        QCOMPARE(m_server->requests().size(), 1);
        // The request was aborted: the connection is closed, not left hanging.
        QVERIFY(gone.count() > 0 || gone.wait(5000));
        QCOMPARE(workFiles(), QStringList());
    }
    void closedPortFails()
    {
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        m_cl->setEndpoint(QUrl(QStringLiteral("http://127.0.0.1:%1/php/ic.php").arg(port)));
        QString errorText;
        bool sent = true;
        QElapsedTimer clock;
        clock.start();
        m_cl->Send(QStringLiteral("MU\\Bug"), questionFields(QStringLiteral("q")), errorText, sent);
        QVERIFY(!sent);
        QVERIFY(!errorText.isEmpty());
        QVERIFY(errorText != CL::TimedOutText);
        QVERIFY(clock.elapsed() < 10000);
        QCOMPARE(workFiles(), QStringList());
    }
    void noEndpointSendsNothing_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("empty") << QString();
        QTest::newRow("not-a-web-address") << QStringLiteral("file:///tmp/ic.php");
        QTest::newRow("no-host") << QStringLiteral("http:///php/ic.php");
        QTest::newRow("garbage") << QStringLiteral("::not a url::");
    }
    void noEndpointSendsNothing()
    {
        QFETCH(QString, endpoint);
        m_cl->setEndpoint(QUrl(endpoint));
        QVERIFY(!m_cl->EndpointConfigured());
        QString errorText;
        bool sent = true;
        m_cl->Send(QStringLiteral("MU\\Question"), questionFields(QStringLiteral("q")), errorText, sent);
        QVERIFY(!sent);
        QVERIFY(errorText.contains(QStringLiteral("endpoint")));
        QCOMPARE(m_server->connectionCount(), 0);
        QCOMPARE(workFiles(), QStringList());
    }
    void endpointFromServiceConfiguration()
    {
        CL fromConfig; // no endpoint set: the configuration decides on each Send
        // The shipped configuration names no endpoint.
        QVERIFY(!fromConfig.EndpointConfigured());
        QFile override(QDir(m_home->path()).filePath(QStringLiteral("services.json")));
        QVERIFY(override.open(QIODevice::WriteOnly));
        override.write("{ \"feedbackEndpoint\": \"" + endpoint().toEncoded() + "\" }");
        override.close();
        QCOMPARE(fromConfig.Endpoint(), endpoint());
        QString errorText;
        bool sent = false;
        fromConfig.Send(QStringLiteral("MU\\Testimonial"), questionFields(QStringLiteral("q")), errorText, sent);
        QVERIFY2(sent, qPrintable(errorText));
        QCOMPARE(m_server->requests().size(), 1);
    }
    void maskHidesSecrets_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("kept");
        QTest::newRow("pop3-pass-command") << "L5 0 CReceiver.Run PASS hunter2" << "hunter2" << "PASS ****";
        QTest::newRow("pass-already-masked-stays") << "L5 0 CReceiver.Run PASS ****" << "" << "PASS ****";
        QTest::newRow("pass-with-escaped-line-end") << "Sent: PASS s3cr3t\\r\\n" << "s3cr3t" << "PASS ****";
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
        const QString path = QDir(m_home->path()).filePath(QStringLiteral("big.log"));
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
        QCOMPARE(FeedbackLog::FileText(QDir(m_home->path()).filePath(QStringLiteral("absent.log"))), QString());
        QCOMPARE(FeedbackLog::Text(nullptr), QString());
    }
    void failedLoginLogCarriesNoPassword()
    {
        // A real download with a wrong password writes its lines to the log...
        const QString password = QStringLiteral("Wr0ng-Pa55word");
        const LogPtr log = m_home->log();
        FakePop3Server pop3;
        pop3.setCredentials("bob", "right-one");
        QVERIFY(pop3.listen());
        ReceiverRun run(log);
        QVERIFY(run.run(TestAccounts::mailbox(pop3.host(), pop3.port(), QStringLiteral("bob"), password)));
        QCOMPARE(run.endMsg, int(ReceiverMessages::ErrorOccured));
        QVERIFY(pop3.commands().contains("PASS " + password.toUtf8()));

        // ...and the log as attached and as the service receives it has no password in it.
        log->Write(0, QStringLiteral("Sent: PASS ") + password, 5, QStringLiteral("Test.olderVersionLine"));
        const QString attached = FeedbackLog::Text(log);
        QVERIFY(attached.contains(QStringLiteral("PASS ****")));
        QVERIFY(!attached.contains(password));
        const FeedbackPayload p = sendAndDecode(QStringLiteral("MU\\Bug"), questionFields(QStringLiteral("q"), attached));
        QVERIFY2(p.error.isEmpty(), qPrintable(p.error));
        const QString received = p.field(QStringLiteral("log"));
        QVERIFY(received.contains(QStringLiteral("CReceiver")));
        QVERIFY(received.contains(QStringLiteral("PASS ****")));
        QVERIFY(!received.contains(password));
        QVERIFY(!p.xml.contains(password.toUtf8()));
    }
private:
    QStringList workFiles() const
    {
        return QDir(m_cl->workDir()).entryList(QDir::Files | QDir::Hidden);
    }
    /// Sends `fields` to the test server and decodes what it received.
    FeedbackPayload sendAndDecode(const QString &category, const Record &fields, bool expectSent = true)
    {
        QString errorText = QStringLiteral("stale");
        bool sent = !expectSent;
        m_cl->Send(category, fields, errorText, sent);
        if (sent != expectSent)
            qWarning("sent=%d error='%s'", sent, qPrintable(errorText));
        [&] { QCOMPARE(sent, expectSent); }();
        if (expectSent)
            [&] { QVERIFY(errorText.isEmpty()); }();
        const auto requests = m_server->requests();
        if (requests.size() != 1) {
            FeedbackPayload none;
            none.error = QStringLiteral("%1 requests").arg(requests.size());
            return none;
        }
        return FeedbackPayload::Decode(requests.first().body);
    }
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ScriptedHttpServer> m_server;
    QUrl endpoint() const { return QUrl(m_server->url("/php/ic.php")); }
    std::unique_ptr<CL> m_cl;
};

QTEST_GUILESS_MAIN(TestFeedbackSender)
#include "tst_feedbacksender.moc"
