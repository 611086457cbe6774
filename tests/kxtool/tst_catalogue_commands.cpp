// The tool's commands for remote catalogues, on a server of the test's own.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include "catalogue/PostgresServer.h"
#include "support/KXTestProcess.h"

using namespace Qt::StringLiterals;

namespace {

class CatalogueCommands : public testing::Test
{
protected:
    void SetUp() override
    {
        QString reason;
        if (!PostgresServer::isAvailable(&reason))
            GTEST_SKIP() << qPrintable(reason);
    }

    /// The exit status; what was printed goes to `output`.
    int kxtool(const QStringList &arguments)
    {
        QProcess process;
        startWithFork(process);
        process.start(QStringLiteral(KX_TOOL), QStringList(u"catalogue"_s) + arguments);
        if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        output = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        errors = process.readAllStandardError();
        return process.exitCode();
    }

    QTemporaryDir folder;
    QJsonObject output;
    QByteArray errors;
};

TEST_F(CatalogueCommands, MakeFillAndAskTwoParts)
{
    PostgresServer first;
    PostgresServer second;
    const QString url = first.address() + u';' + second.address();
    first.run(u"CREATE ROLE guest LOGIN"_s);
    second.run(u"CREATE ROLE guest LOGIN"_s);
    ASSERT_EQ(kxtool({ u"create"_s, url, u"--reader"_s, u"guest"_s }), 0) << errors.constData();
    EXPECT_EQ(kxtool({ u"create"_s, url }), 1) << "made over one that is there";
    ASSERT_EQ(kxtool({ u"load"_s, url, u"--synthetic"_s, u"2000"_s }), 0) << errors.constData();
    EXPECT_EQ(output[u"tracks"_s].toInt(), 2000);
    EXPECT_EQ(first.run(u"SELECT count(*) FROM catalogue.tracks"_s).toInt(), 1000);

    // Whoever may read may do no more.
    const QString guests = QString(url).replace(u"user=kx"_s, u"user=guest"_s);
    ASSERT_EQ(kxtool({ u"count"_s, guests, u"genre == 'House'"_s, u"--facet"_s, u"rating >= 3"_s }), 0)
        << errors.constData();
    const int house = output[u"count"_s].toInt();
    EXPECT_EQ(house,
        first.run(u"SELECT count(*) FROM catalogue.tracks WHERE genre = 'House'"_s).toInt()
            + second.run(u"SELECT count(*) FROM catalogue.tracks WHERE genre = 'House'"_s).toInt());
    EXPECT_LT(output[u"facets"_s].toArray().first().toInt(), house);
    EXPECT_EQ(kxtool({ u"load"_s, guests, u"--synthetic"_s, u"10"_s }), 1);
    EXPECT_EQ(kxtool({ u"count"_s, url, u"search BEGINSWORD 'night sig'"_s }), 0);
    EXPECT_GT(output[u"count"_s].toInt(), 0);

    ASSERT_EQ(kxtool({ u"count"_s, url, u"genre == 'House'"_s, u"--estimate"_s }), 0) << errors.constData();
    EXPECT_TRUE(output[u"estimate"_s].toBool());

    ASSERT_EQ(kxtool({ u"explain"_s, url, u"title BEGINSWITH 'x'"_s }), 0);
    EXPECT_TRUE(output[u"statement"_s].toString().contains("$1"_L1));
    EXPECT_EQ(output[u"values"_s].toArray().first().toString(), u"x"_s);
    EXPECT_EQ(kxtool({ u"count"_s, url, u"colour == 'red'"_s }), 2) << "what the catalogue does not know";
    EXPECT_EQ(kxtool({ u"count"_s, u"postgresql://dj:s3cret@host/db"_s, u"TRUEPREDICATE"_s }), 2);
    EXPECT_FALSE(errors.contains("s3cret"));
    second.stop();
    EXPECT_EQ(kxtool({ u"count"_s, url, u"genre == 'House'"_s }), 1) << "half of a count is none";
    EXPECT_EQ(output[u"missing"_s].toArray().size(), 1);
}

TEST_F(CatalogueCommands, TablesAreReadWithQuotesAndWithoutWhatMakesNoSense)
{
    const QString path = folder.filePath(u"tracks.csv"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xEF\xBB\xBFid,title,released,artists.name,artistText,bpm,price,exclusive,colour\r\n"
               "1,\"One, \"\"two\"\"\nthree\",2024-05-01,Ann|Bob,Ann & Bob,128.5,1.49,true,red\n"
               "2,Plain,2024-06-01T12:00:00Z,,Cy,,,0,\n"
               "\n"
               "3,Bad,yesterday,,,,,,\n"
               "4,Worse,2024-06-01,,,fast,,,\n"
               "5,Never,,,,,,,\n"
               "6,Perhaps,2024-06-01,,,,,maybe,\n"
               "7,Short,2024-06-01\n"
               "2,Twice,2023-06-01,,,,,,\n"
               ",Nobody,2023-06-01,,,,,,\n");
    file.close();
    PostgresServer server;
    ASSERT_EQ(kxtool({ u"create"_s, server.address() }), 0);
    ASSERT_EQ(kxtool({ u"load"_s, server.address(), path }), 0) << errors.constData();
    EXPECT_EQ(output[u"tracks"_s].toInt(), 2);
    EXPECT_TRUE(errors.contains("\"colour\"")) << errors.constData();
    const std::pair<const char *, const char *> reasons[]
        = { { "line 6:", "released" }, { "line 7:", "bpm" }, { "line 8:", "released" }, { "line 9:", "exclusive" },
              { "line 10:", "3 cells" }, { "line 11:", "id, 2" }, { "line 12:", "\"id\"" } };
    EXPECT_EQ(output[u"leftOut"_s].toInt(), int(std::size(reasons)));
    for (size_t i = 0; i < std::size(reasons); ++i) {
        const QString said = output[u"reasons"_s].toArray()[qsizetype(i)].toString();
        EXPECT_TRUE(said.startsWith(QLatin1StringView(reasons[i].first))) << qPrintable(said);
        EXPECT_TRUE(said.contains(QLatin1StringView(reasons[i].second))) << qPrintable(said);
    }
    const std::pair<const char *, int> rules[] = { { "title == 'One, \"two\"\nthree'", 1 },
        { "ANY artists.name == 'Bob'", 1 }, { "bpm == nil", 1 }, { "price == 1.49", 1 }, { "exclusive == 0", 1 },
        { "search BEGINSWORD 'cy pla'", 1 }, { "released > DATE(\"2024-05-31T00:00:00Z\")", 1 } };
    for (const auto &[rule, count] : rules) {
        ASSERT_EQ(kxtool({ u"count"_s, server.address(), QString::fromUtf8(rule) }), 0) << rule << errors.constData();
        EXPECT_EQ(output[u"count"_s].toInt(), count) << rule;
    }

    // A table that ends in the middle leaves nothing behind.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("title,released\nWhole,2024-05-01\n\"Half,2024-05-01\n");
    file.close();
    EXPECT_EQ(kxtool({ u"load"_s, server.address(), path }), 2);
    EXPECT_TRUE(errors.contains("line 3")) << errors.constData();
    ASSERT_EQ(kxtool({ u"count"_s, server.address(), u"TRUEPREDICATE"_s }), 0);
    EXPECT_EQ(output[u"count"_s].toInt(), 2);
}

}
