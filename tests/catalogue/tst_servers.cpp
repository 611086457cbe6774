// Parts, replicas and everything that can go wrong between here and there: no wrong number, and an answer or an error
// within the limit.

#include <map>

#include <QElapsedTimer>

#include "CatalogueTest.h"
#include "StallingProxy.h"
#include "support/KXTestLog.h"

using namespace Qt::StringLiterals;

namespace {

/// Three servers with a third of the rows each, and one that holds the same as the first.
class Servers : public CatalogueTest
{
protected:
    static constexpr int Rows = 90;
    static constexpr int Parts = 3;

    static void SetUpTestSuite()
    {
        QString reason;
        if (!PostgresServer::isAvailable(&reason))
            return;
        KXTestRandom random;
        s_rows = RemoteRules(random).rows(Rows);
        for (int i = 0; i <= Parts; ++i) {
            std::vector<const RemoteRow *> own;
            for (int row = i % Parts; row < Rows; row += Parts)
                own.push_back(s_rows[size_t(row)].get());
            load(*s_servers.emplace_back(std::make_unique<PostgresServer>()), own);
        }
    }
    static void TearDownTestSuite() { s_servers.clear(); }
    void TearDown() override
    {
        for (const auto &server : s_servers) {
            if (!server->isRunning())
                server->start();
        }
    }

    static PostgresServer &server(int i) { return *s_servers[size_t(i)]; }
    static PostgresServer &replicaOfFirst() { return server(Parts); }
    static QString allParts()
    {
        return QStringList { server(0).address(), server(1).address(), server(2).address() }.join(u';');
    }
    static std::unique_ptr<KXPostgreSQLCatalogue> catalogueAt(const QString &addresses)
    {
        return std::make_unique<KXPostgreSQLCatalogue>(serversAt(addresses), RemoteRules::schema());
    }
    /// Whether the server is at work for anybody.
    static bool isBusy(PostgresServer &server)
    {
        return server.run(u"SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND backend_type = "
                          "'client backend' AND pid <> pg_backend_pid()"_s)
            != u"0"_s;
    }

    static inline std::vector<std::unique_ptr<RemoteRow>> s_rows;
    static inline std::vector<std::unique_ptr<PostgresServer>> s_servers;
};

/// Keeps the table locked in a session of its own.
class TableLock
{
public:
    explicit TableLock(PostgresServer &server)
        : m_connection(PQconnectdb(server.address().toUtf8().constData()))
    {
        PQclear(PQexec(m_connection, "BEGIN; LOCK TABLE \"kx test\".\"tracks \"\"all\"\"\" IN ACCESS EXCLUSIVE MODE"));
    }
    ~TableLock() { PQfinish(m_connection); }
    Q_DISABLE_COPY_MOVE(TableLock)

private:
    PGconn *m_connection;
};

TEST_F(Servers, PartsAnswerAsOne)
{
    const auto catalogue = catalogueAt(allParts());
    const KXPredicate loved = KXPredicate::predicateWithFormat("loved == 1");
    const KXPredicate rule = KXPredicate::predicateWithFormat("title != nil");
    const auto inMemory = [&](const KXPredicate &condition) {
        return std::count_if(
            s_rows.begin(), s_rows.end(), [&](const auto &row) { return condition.evaluateWithObject(row.get()); });
    };
    const KXCatalogueCounts counts = counted(*catalogue, { .rule = rule, .facets = { loved } });
    EXPECT_TRUE(counts.isComplete());
    EXPECT_EQ(counts.count, inMemory(rule));
    EXPECT_EQ(counts.facets.value(0), inMemory(KXPredicate::andPredicate({ rule, loved })));

    std::map<QString, qint64> titles;
    for (const auto &row : s_rows) {
        if (const QVariant title = row->values[u"title"_s]; title.isValid())
            ++titles[title.toString()];
    }
    const auto values = awaited<KXCatalogueValues>(
        [&](auto given) { return catalogue->values({ .rule = rule, .keyPath = u"title"_s }, given); });
    ASSERT_TRUE(values && values->isComplete());
    ASSERT_EQ(size_t(values->values.size()), titles.size());
    for (const auto &value : values->values)
        EXPECT_EQ(value.count, titles[value.value.toString()]) << qPrintable(value.value.toString());
    EXPECT_GE(values->values.first().count, values->values.last().count);

    QList<qint64> ids;
    KXCataloguePageRequest request { .sortDescriptors = { { .key = u"id"_s, .ascending = false } }, .limit = 7 };
    for (bool isLast = false; !isLast;) {
        const KXCataloguePage page = paged(*catalogue, request);
        ASSERT_TRUE(page.isComplete() && !page.rows.isEmpty());
        for (const KXCatalogueRow &row : page.rows)
            ids.append(row.key.last().toLongLong());
        request.after = page.rows.last().key;
        isLast = page.isLast;
    }
    ASSERT_EQ(ids.size(), Rows);
    for (int i = 0; i < Rows; ++i)
        EXPECT_EQ(ids[i], Rows - i);
}

TEST_F(Servers, AMissingPartIsNamed)
{
    const auto catalogue = catalogueAt(allParts());
    ASSERT_EQ(counted(*catalogue, {}).count, Rows);
    server(1).stop();
    const KXCatalogueCounts counts = counted(*catalogue, { .timeLimit = 5 });
    EXPECT_FALSE(counts.error);
    EXPECT_FALSE(counts.isComplete());
    EXPECT_EQ(counts.count, Rows / Parts * 2);
    ASSERT_EQ(counts.missing.size(), 1);
    EXPECT_TRUE(counts.missing.first().contains(server(1).socketPath().section(u'/', 0, -2)));
    // Started again, the connections from before are no hindrance.
    ASSERT_TRUE(server(1).start());
    EXPECT_EQ(counted(*catalogue, {}).count, Rows);
    server(0).stop();
    ASSERT_TRUE(server(0).start());
    EXPECT_EQ(counted(*catalogue, {}).count, Rows) << "a server that was started again between two requests";
}

TEST_F(Servers, AServerThatGoesInTheMiddleIsReplaced)
{
    // The first part is also held by the last server; the lock keeps its first server from answering.
    const auto catalogue
        = catalogueAt(server(0).address() + u'|' + replicaOfFirst().address() + u';' + server(1).address());
    const TableLock lock(server(0));
    std::optional<KXCatalogueCounts> answer;
    const KXCatalogueTicket ticket
        = catalogue->count({ .timeLimit = 20 }, [&](const KXCatalogueCounts &counts) { answer = counts; });
    ASSERT_TRUE(QTest::qWaitFor([] { return isBusy(server(0)); }));
    server(0).stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 15'000));
    EXPECT_TRUE(answer->isComplete()) << qPrintable(answer->missing.join(u'\n'));
    EXPECT_EQ(answer->count, Rows / Parts * 2);
}

TEST_F(Servers, APartThatGoesInTheMiddleIsNamed)
{
    const auto catalogue = catalogueAt(allParts());
    const TableLock lock(server(1));
    std::optional<KXCatalogueCounts> answer;
    const KXCatalogueTicket ticket
        = catalogue->count({ .timeLimit = 5 }, [&](const KXCatalogueCounts &counts) { answer = counts; });
    ASSERT_TRUE(QTest::qWaitFor([] { return isBusy(server(1)); }));
    server(1).stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10'000));
    EXPECT_FALSE(answer->error) << qPrintable(answer->error.localizedDescription());
    EXPECT_EQ(answer->count, Rows / Parts * 2);
    ASSERT_EQ(answer->missing.size(), 1);
    EXPECT_TRUE(answer->missing.first().contains(server(1).socketPath().section(u'/', 0, -2)));
}

TEST_F(Servers, AFullResultSetIsBoundedAndGoesOn)
{
    constexpr int rows = 10'050;
    const PostgresServer full;
    load(full, {});
    full.run(u"INSERT INTO \"kx test\".\"tracks \"\"all\"\"\"(id) SELECT generate_series(1, %1)"_s.arg(rows));
    const auto catalogue = catalogueAt(full.address());
    KXCataloguePageRequest request { .keyPaths = { u"id"_s }, .limit = 1'000'000 };
    const KXCataloguePage first = paged(*catalogue, request);
    ASSERT_TRUE(first.isComplete()) << qPrintable(first.error.localizedDescription());
    EXPECT_EQ(first.rows.size(), 10'000);
    EXPECT_FALSE(first.isLast);
    request.after = first.rows.last().key;
    const KXCataloguePage second = paged(*catalogue, request);
    EXPECT_EQ(second.rows.size(), rows - 10'000);
    EXPECT_TRUE(second.isLast);
    EXPECT_EQ(second.rows.last().values.first().toInt(), rows);
    // Values that nobody could choose from are an error that says so, and nothing cut off.
    const auto values
        = awaited<KXCatalogueValues>([&](auto given) { return catalogue->values({ .keyPath = u"id"_s }, given); });
    ASSERT_TRUE(values);
    EXPECT_EQ(values->error.code(), KXCatalogueError::Refused);
    const KXPredicate few = KXPredicate::predicateWithFormat("id <= 5000");
    const auto most = awaited<KXCatalogueValues>(
        [&](auto given) { return catalogue->values({ .rule = few, .keyPath = u"id"_s }, given); });
    ASSERT_TRUE(most && most->isComplete());
    EXPECT_EQ(most->values.size(), KXCatalogueValuesRequest::MostValues);

    const KXCatalogueCounts counts = counted(*catalogue, { .facets = QList<KXPredicate>(KXCatalogueMostFacets, few) });
    EXPECT_TRUE(counts.isComplete()) << qPrintable(counts.error.localizedDescription());
    EXPECT_EQ(counts.facets, QList<qint64>(KXCatalogueMostFacets, 5000));
    EXPECT_EQ(counted(*catalogue, { .facets = QList<KXPredicate>(KXCatalogueMostFacets + 1, few) }).error.code(),
        KXCatalogueError::Refused);
}

TEST_F(Servers, ALockEndsInAnErrorOrAtTheReplica)
{
    const TableLock lock(server(0));
    const KXCatalogueCounts alone = counted(*catalogueAt(server(0).address()), { .timeLimit = 4 });
    EXPECT_EQ(alone.error.code(), KXCatalogueError::Locked) << qPrintable(alone.error.localizedDescription());
    EXPECT_EQ(alone.count, 0);
    const KXCatalogueCounts soon = counted(*catalogueAt(server(0).address()), { .timeLimit = 0.5 });
    EXPECT_EQ(soon.error.code(), KXCatalogueError::TimeLimit);
    EXPECT_LT(soon.seconds, 3);
    const auto both = catalogueAt(server(0).address() + u'|' + replicaOfFirst().address());
    const KXCatalogueCounts counts = counted(*both, { .timeLimit = 8 });
    EXPECT_TRUE(counts.isComplete()) << qPrintable(counts.error.localizedDescription());
    EXPECT_EQ(counts.count, Rows / Parts);
}

TEST_F(Servers, ASlowNetworkFreezesNobody)
{
    StallingProxy proxy(server(0).socketPath());
    const QString slow = server(0).address(proxy.folder());
    const auto catalogue = catalogueAt(slow);
    ASSERT_EQ(counted(*catalogue, {}).count, Rows / Parts);
    // Nothing at all, the beginning of an answer, and a connection that is taken and never spoken to.
    for (const qint64 bytes : { 0, 12, 60 }) {
        const auto fresh = catalogueAt(slow);
        KXPostgreSQLCatalogue &asked = bytes == 60 ? *fresh : *catalogue;
        proxy.stall(bytes);
        // The window goes on meanwhile.
        int turns = 0;
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, [&turns] { ++turns; });
        ticks.start(20);
        const KXCatalogueCounts stalled = counted(asked, { .timeLimit = 0.7 });
        EXPECT_EQ(stalled.error.code(), KXCatalogueError::TimeLimit)
            << qPrintable(stalled.error.localizedDescription());
        EXPECT_GE(turns, 10);
        proxy.goOn();
        EXPECT_EQ(counted(asked, {}).count, Rows / Parts) << "after " << bytes << " bytes";
    }
    const auto both = catalogueAt(slow + u'|' + replicaOfFirst().address());
    proxy.stall();
    const KXCatalogueCounts counts = counted(*both, { .timeLimit = 4 });
    EXPECT_TRUE(counts.isComplete());
    EXPECT_EQ(counts.count, Rows / Parts);
    QElapsedTimer ending;
    ending.start();
    {
        const auto abandoned = catalogueAt(slow);
        (void)abandoned->count({}, [](const KXCatalogueCounts &) { ADD_FAILURE() << "answered after its end"; });
    }
    EXPECT_LT(ending.elapsed(), 3000) << "waited for the network";
}

TEST_F(Servers, CancellingStopsTheServer)
{
    const auto catalogue = catalogueAt(server(0).address());
    ASSERT_EQ(counted(*catalogue, {}).count, Rows / Parts);
    {
        const TableLock lock(server(0));
        KXCatalogueTicket ticket
            = catalogue->count({}, [](const KXCatalogueCounts &) { ADD_FAILURE() << "answered after cancelling"; });
        ASSERT_TRUE(QTest::qWaitFor([] { return isBusy(server(0)); }));
        ticket.cancel();
        EXPECT_FALSE(ticket.isPending());
        EXPECT_TRUE(QTest::qWaitFor([] { return !isBusy(server(0)); }, 2500)) << "still waits for the lock";
    }
    // Requests that are cancelled at every moment leave none of their answers to the next one.
    for (int i = 0; i < 200; ++i) {
        KXCatalogueTicket cancelled
            = catalogue->count({ .facets = { KXPredicate::falsePredicate() } }, [](const KXCatalogueCounts &) {});
        QTest::qWait(i % 4);
        cancelled.cancel();
        if (i % 10 == 0) {
            const KXCatalogueCounts counts = counted(*catalogue, {});
            ASSERT_EQ(counts.count, Rows / Parts) << qPrintable(counts.error.localizedDescription());
        }
    }
}

TEST_F(Servers, ErrorsSayWhatToDo)
{
    const QString address = server(0).address();
    QString noUser = address;
    const struct
    {
        QString address;
        KXCatalogueSchema schema;
        int code;
        const char *says;
    } rows[] = {
        { u"host=/nowhere user=kx"_s, RemoteRules::schema(), KXCatalogueError::Unreachable, "Check the network" },
        { address, KXCatalogueSchema::standard(), KXCatalogueError::NoTable, "kxtool catalogue create" },
        { noUser.replace(u"user=kx"_s, u"user=nobody"_s), RemoteRules::schema(), KXCatalogueError::Forbidden,
            "user name" },
    };
    for (const auto &row : rows) {
        KXPostgreSQLCatalogue catalogue(serversAt(row.address), row.schema);
        const KXCatalogueCounts counts = counted(catalogue, {});
        EXPECT_EQ(counts.error.code(), row.code) << qPrintable(counts.error.localizedDescription());
        EXPECT_TRUE(counts.error.localizedDescription().contains(QLatin1StringView(row.says)));
    }
}

TEST_F(Servers, EstimatesAreMarked)
{
    const auto catalogue = catalogueAt(server(0).address());
    catalogue->setSampleShare(0.999);
    const auto answer = awaited<KXCatalogueCounts>([&](auto given) { return catalogue->estimate({}, given); });
    ASSERT_TRUE(answer && !answer->error);
    EXPECT_TRUE(answer->isEstimate);
    EXPECT_NEAR(double(answer->count), Rows / Parts, answer->margin);
}

TEST(Addresses, APasswordIsRefusedAndNotRepeated)
{
    const KXTestLog log;
    for (const char *address : { "postgresql://dj:s3cret@host/music", "host=h password=s3cret",
             "host=h sslpassword=s3cret", "postgresql://host/music?password=s3cret",
             "postgresql://dj:s3c/ret@host/music", "postgresql://dj:12/s3cret@host/music",
             "postgresql://dj:s3cret:1@ho st/", "s3cret s3cret", "postgresql://a/b|host=h password=s3cret" }) {
        KXError error;
        EXPECT_FALSE(KXCatalogueServers::fromText(QString::fromLatin1(address), &error)) << address;
        EXPECT_EQ(error.code(), KXCatalogueError::Address);
        EXPECT_FALSE(error.localizedDescription().contains("s3c"_L1)) << qPrintable(error.localizedDescription());
    }
    EXPECT_FALSE(log.contains(u"s3c"_s));
    const auto servers
        = KXCatalogueServers::fromText(u"postgresql://dj@a:5433/music | host=b dbname=music; postgresql:///music"_s);
    ASSERT_TRUE(servers);
    ASSERT_EQ(servers->parts().size(), 2);
    EXPECT_EQ(servers->parts()[0].size(), 2);
    EXPECT_EQ(servers->parts()[0][0].name, u"a:5433/music"_s);
    EXPECT_EQ(servers->parts()[1][0].name, u"localhost/music"_s);
}

}
