// The shop among the window's places, over a catalogue of its own: what it counts, shows and plays, offline too.

#include <QAction>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <kestrixkit/audio/KXAudioPlayerManager.h>
#include <kestrixkit/audio/KXHandCrankedAudioOutput.h>
#include <kestrixkit/catalogue/KXCatalogueLoader.h>
#include <kestrixkit/filters/KXDateFilter.h>
#include <kestrixkit/filters/KXFacetFilter.h>
#include <kestrixkit/filters/KXRangeFilter.h>
#include <kestrixkit/theme/controls/KXThemeableTextField.h>
#include <kestrixkit/util/views/KXTableView.h>

#include <filters/FilterBars.h>
#include <filters/FilterStrip.h>
#include <filters/FilterTypes.h>
#include <filters/Presets.h>
#include <places/PlaceNavigator.h>
#include <places/SourceColumn.h>
#include <shop/ShopFacets.h>
#include <shop/ShopFilters.h>
#include <shop/ShopHosts.h>
#include <shop/ShopPane.h>
#include <shop/ShopPlace.h>
#include <shop/ShopPreferences.h>
#include <shop/ShopTableModel.h>
#include <table/TrackTableView.h>
#include <window/BrowserWindow.h>
#include <window/Settings.h>

#include "LibraryTest.h"
#include "catalogue/PostgresServer.h"
#include "support/AudioFiles.h"
#include "support/HttpServer.h"
#include "support/KXTestProcess.h"

#include "../../tools/kxtool/TrackSource.h"

using namespace Qt::StringLiterals;

namespace {

class ShopTest : public LibraryTest
{
protected:
    static constexpr int Tracks = 1000;

    void SetUp() override
    {
        QString reason;
        if (!PostgresServer::isAvailable(&reason))
            GTEST_SKIP() << qPrintable(reason);
        LibraryTest::SetUp();
        server = std::make_unique<PostgresServer>();
        KXError error;
        const auto servers = KXCatalogueServers::fromText(server->address(), &error);
        ASSERT_TRUE(servers);
        address = *servers;
        const KXCatalogueSchema schema = KXCatalogueSchema::standard();
        KXCatalogueLoader loader(address.parts().first().first(), schema, KXCatalogueLayout::standard());
        ASSERT_TRUE(loader.create(&error) && loader.begin(&error)) << qPrintable(error.localizedDescription());
        SourceTrack track;
        for (auto source = TrackSources::synthetic(schema, Tracks); source(track);)
            ASSERT_TRUE(loader.add(track.values, &error)) << qPrintable(error.localizedDescription());
        ASSERT_TRUE(loader.finish(&error) && loader.index(&error));
    }
    template <typename Entity> KXRef<Entity> named(const QString &name)
    {
        const auto made = Entity::createInContext(*context);
        made->setName(name);
        return made;
    }
    qint64 inTable(const QString &condition)
    {
        return server->run(u"SELECT count(*) FROM catalogue.tracks WHERE "_s + condition).toLongLong();
    }
    void TearDown() override { Settings::setShopAddress({}); }
    static QString stateOf(const ShopPane &shop)
    {
        return shop.problem().isEmpty() ? shop.countText() : shop.problem();
    }
    static bool waitForAnswer(const ShopPane &shop, const QString &text)
    {
        return QTest::qWaitFor([&] { return stateOf(shop) == text; }, 10'000);
    }
    static QModelIndex rowOf(const BrowserWindow &window, const QString &title)
    {
        KXTreeController &tree = *window.sources()->library()->treeController();
        for (const KXTreeNode *node : tree.flattenedNodes()) {
            if (tree.indexForNode(node).data().toString() == title)
                return tree.indexForNode(node);
        }
        return {};
    }
    /// Clicks the row to the left.
    static void open(const BrowserWindow &window, const QString &title)
    {
        KXSourceListView *const list = window.sources()->library()->sourceListView();
        const QModelIndex row = rowOf(window, title);
        ASSERT_TRUE(row.isValid()) << qPrintable(title);
        list->scrollTo(row);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return titleOf(window) == title; }, 5000)) << qPrintable(titleOf(window));
    }
    static QString titleOf(const BrowserWindow &window) { return window.findChild<QLabel *>(u"placeTitle"_s)->text(); }

    std::unique_ptr<PostgresServer> server;
    KXCatalogueServers address;
};

TEST_F(ShopTest, EveryFilterThatIsOfferedIsAnswered)
{
    const auto mapper = Shop::makeMapper();
    KXPostgreSQLCatalogue catalogue(address, KXCatalogueSchema::standard());
    // Of each there is something to choose.
    Genre::createInContext(*context)->setName(u"House"_s);
    Artist::createInContext(*context)->setName(u"Ann"_s);
    Label::createInContext(*context)->setName(u"Label"_s);
    for (const KXFilterTypeItem &type : FilterTypes::items()) {
        const KXRef<KXFilter> filter = FilterTypes::make(*context, type.tag, {});
        ASSERT_TRUE(filter);
        filter->setEnabled(true);
        const KXRef<KXManagedObject> object(filter);
        if (const auto range = KXRangeFilter::cast(object)) {
            range->setStartValue(KXDecimal::fromInteger(1));
            range->setEndValue(KXDecimal::fromString(u"2000.5"_s));
        } else if (const auto facet = KXFacetFilter::cast(object)) {
            if (FilterTypes::editorOf(*filter) == FilterTypes::Editor::Text)
                FilterTypes::addValue(
                    *facet, { u"é.m"_s, FilterTypes::patternOfText(u"é.m"_s), {}, KXPredicateOperator::Matches });
            const auto choices = FilterTypes::choicesFor(*context, *filter);
            for (const FilterTypes::Choice &choice : choices)
                FilterTypes::addValue(*facet, choice);
            EXPECT_FALSE(facet->values().isEmpty()) << qPrintable(type.name);
        }
        KXError error;
        EXPECT_TRUE(mapper->canMapFilter(*filter, &error))
            << qPrintable(type.name) << ": " << qPrintable(error.localizedDescription());
        ASSERT_TRUE(mapper->giveRemoteKeyPath(*filter));
        std::optional<KXCatalogueCounts> counts;
        const auto ticket = catalogue.count({ .rule = filter->representedRemotePredicateWithKeyPath() },
            [&](const KXCatalogueCounts &given) { counts = given; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return counts.has_value(); }, 10'000));
        EXPECT_FALSE(counts->error) << qPrintable(type.name) << qPrintable(counts->error.localizedDescription());
    }
}

TEST(ShopHostsTest, AreThoseThatTheCatalogueNames)
{
    const QSet<QString> hosts { u"cdn.shop.example"_s, u"127.0.0.1"_s };
    const std::pair<const char *, bool> rows[] = { { "https://cdn.shop.example/1.mp3", true },
        { "https://CDN.shop.example:8443/1.mp3", true }, { "http://cdn.shop.example/1.mp3", false },
        { "https://evil.example/1.mp3", false }, { "https://cdn.shop.example.evil.example/1.mp3", false },
        { "https://evil@cdn.shop.example/1.mp3", false }, { "https://cdn.shop.example@evil.example/1.mp3", false },
        { "file:///etc/passwd", false }, { "http://127.0.0.1:1/1.wav", true }, { "http://127.0.0.2/1.wav", false },
        { "ftp://127.0.0.1/1.wav", false }, { "", false } };
    for (const auto &[address, isPlayed] : rows)
        EXPECT_EQ(ShopHosts::refusal(QUrl(QString::fromLatin1(address)), hosts).isEmpty(), isPlayed) << address;
}

/// A pane whose first rows have previews on servers of the test's own, and a player that is cranked.
class ShopPreviewTest : public ShopTest
{
protected:
    void SetUp() override
    {
#ifdef __SANITIZE_THREAD__
        GTEST_SKIP() << "Qt asks servers on threads of its own, whose handing over is not instrumented";
#endif
        ShopTest::SetUp();
        if (IsSkipped())
            return;
        const QString path = folder.filePath(u"preview.wav"_s);
        writePlainWave(makeSound(44100), path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray music = file.readAll();
        first = std::make_unique<HttpServer>(music, HttpServer::Normal);
        other = std::make_unique<HttpServer>(music, HttpServer::Normal);
        QUrl elsewhere = other->url();
        elsewhere.setHost(u"localhost"_s);
        astray = std::make_unique<HttpServer>(elsewhere.toEncoded(), HttpServer::Redirect);
        manager = std::make_shared<KXFilterSetPresetsManager>(context);
        KXFilterSetPresetsManager::setSharedManager(manager);
    }
    void TearDown() override
    {
        pane.reset();
        preview.reset();
        KXFilterSetPresetsManager::setSharedManager(nullptr);
        ShopTest::TearDown();
    }
    void sell(int row, const QUrl &address)
    {
        server->run(u"UPDATE catalogue.tracks SET preview = '%1' WHERE id = (SELECT id FROM catalogue.tracks "
                    "ORDER BY released DESC, id DESC LIMIT 1 OFFSET %2)"_s.arg(address.toString())
                        .arg(row));
    }
    void openPane()
    {
        model = std::make_unique<TrackTableModel>(context);
        view = std::make_unique<TrackTableView>();
        view->setModel(model.get());
        preview = std::make_unique<Preview>(model.get(), view.get(), output);
        preview->label()->setParent(view.get()); // it belongs to what it is put into
        pane = std::make_unique<ShopPane>(coordinator, address, QUrl(u"x-place:shop"_s), preview.get());
        preview->setSelectedSound([this] { return pane->selectedSound(); });
        ASSERT_TRUE(waitForAnswer(*pane, u"1,000 tracks"_s)) << qPrintable(stateOf(*pane));
        ASSERT_TRUE(QTest::qWaitFor([this] { return pane->model()->rowCount() > 0; }, 5000));
    }
    void openPaneWithHosts()
    {
        server->run(u"CREATE TABLE catalogue.preview_hosts(id bigint, host text)"_s);
        server->run(u"INSERT INTO catalogue.preview_hosts VALUES(1, '127.0.0.1')"_s);
        openPane();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !pane->hosts()->hosts().isEmpty(); }, 10'000));
    }
    void select(int row) { pane->table()->setCurrentIndex(pane->model()->index(row, 0)); }
    /// Whether the player comes to say that, while the output plays.
    bool says(const QString &start)
    {
        float left[512], right[512];
        return QTest::qWaitFor(
            [&] {
                output->crank(left, right, 512);
                return preview->label()->text().startsWith(start);
            },
            10'000);
    }
    QString titleOfRow(int row) const
    {
        const ShopTableModel::Name name = pane->model()->nameOfRow(row);
        return u"%1 – %2"_s.arg(name.artists, name.title).left(20);
    }

    std::unique_ptr<HttpServer> first, other, astray;
    KXFilterSetPresetsManager::Ref manager;
    std::shared_ptr<KXHandCrankedAudioOutput> output = std::make_shared<KXHandCrankedAudioOutput>();
    std::unique_ptr<TrackTableModel> model;
    std::unique_ptr<TrackTableView> view;
    std::unique_ptr<Preview> preview;
    std::unique_ptr<ShopPane> pane;
};

TEST_F(ShopPreviewTest, OneAfterTheOtherIsPlayedByTheOnePlayer)
{
    sell(0, first->url());
    sell(1, QUrl(u"https://evil.example/1.mp3"_s));
    sell(3, other->url());
    openPaneWithHosts();
    select(0);
    preview->toggle();
    ASSERT_TRUE(says(u"Playing "_s + titleOfRow(0))) << qPrintable(preview->label()->text());
    EXPECT_EQ(KXAudioPlayerManager::sharedInstance()->audioPlayer().get(), &preview->player());
    preview->toggle();
    EXPECT_TRUE(says(u"Stopped "_s + titleOfRow(0)));
    preview->toggle();
    // Goes on by itself with the next one that may be played, and the selection with it.
    EXPECT_TRUE(says(u"Playing "_s + titleOfRow(3))) << qPrintable(preview->label()->text());
    EXPECT_EQ(pane->table()->currentIndex().row(), 3);
    EXPECT_TRUE(says(u"Finished "_s + titleOfRow(3)));

    select(1);
    preview->toggle();
    EXPECT_TRUE(pane->problem().contains(u"evil.example"_s)) << qPrintable(pane->problem());
    select(2);
    preview->toggle();
    EXPECT_TRUE(pane->problem().contains(u"no preview"_s)) << qPrintable(pane->problem());
    EXPECT_EQ(preview->playingAddress(), other->url());
}

TEST_F(ShopPreviewTest, HostsLeadToNoneThatTheCatalogueDoesNotName)
{
    sell(0, astray->url());
    openPaneWithHosts();
    select(0);
    preview->toggle();
    EXPECT_TRUE(says(titleOfRow(0))) << qPrintable(preview->label()->text()); // cannot be played
    EXPECT_GE(astray->requests(), 1);
    EXPECT_EQ(other->requests(), 0) << "a host that the catalogue does not name was asked";
}

TEST_F(ShopPreviewTest, ACatalogueWithoutHostsHasNoPreviews)
{
    sell(0, first->url());
    openPane();
    select(0);
    const auto isRefused = [this] {
        preview->toggle();
        return pane->problem().contains(u"does not name 127.0.0.1"_s);
    };
    EXPECT_TRUE(QTest::qWaitFor(isRefused, 10'000)) << qPrintable(pane->problem());
    EXPECT_EQ(first->requests(), 0);
}

/// The browser's window with a shop, and a track in its library that the shop sells as well.
class ShopPlaceTest : public ShopTest
{
protected:
    void SetUp() override
    {
        ShopTest::SetUp();
        if (IsSkipped())
            return;
        const auto genre = Genre::createInContext(*context);
        genre->setName(u"House"_s);
        const auto owned = add(u"owned"_s);
        owned->addToGenres(genre);
        title = newest(u"title"_s);
        owned->setTitle(title);
        owned->setArtistText(newest(u"artist_text"_s));
        ASSERT_TRUE(Presets::install(*context));
        save();
        openWindow();
    }
    void TearDown() override
    {
        window.reset();
        ShopTest::TearDown();
    }
    QString newest(const QString &column)
    {
        return server->run(u"SELECT %1 FROM catalogue.tracks ORDER BY released DESC, id DESC LIMIT 1"_s.arg(column));
    }
    void openWindow()
    {
        window.reset();
        window = std::make_unique<BrowserWindow>(coordinator);
        window->shop()->setServers(address);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(QTest::qWaitFor([this] { return titleOf(*window) != u"Library"_s; }, 5000));
    }
    ShopPane &shop() { return *window->shop()->pane(); }
    /// All of them, and their first page.
    bool hasAllTracks()
    {
        return waitForAnswer(shop(), u"1,000 tracks"_s)
            && QTest::qWaitFor([&] { return shop().model()->rowCount() > 0 && !shop().model()->isLoading(); }, 5000);
    }
    QString summary()
    {
        for (const QLabel *label : window->findChildren<QLabel *>()) {
            if (label->accessibleDescription() == u"Summary of the library"_s)
                return label->text();
        }
        return {};
    }

    QString title;
    std::unique_ptr<BrowserWindow> window;
};

TEST_F(ShopPlaceTest, IsShownInPlaceOfTheTracks)
{
    EXPECT_FALSE(window->shop()->pane()) << "a server is asked before anybody visits the shop";
    open(*window, u"Shop"_s);
    ASSERT_TRUE(hasAllTracks()) << qPrintable(stateOf(shop()));
    EXPECT_TRUE(shop().table()->isVisible() && !window->table()->isVisible());
    EXPECT_EQ(summary(), u"1,000 tracks"_s);
    EXPECT_EQ(window->model()->rowCount(), 0) << "keys would change what nobody sees";
    EXPECT_FALSE(window->filterStrip()->actions()[1]->isVisible());
    EXPECT_TRUE(shop().bars()->commands()[1]->isVisible());
    EXPECT_LE(shop().model()->rowCount(), 2 * ShopTableModel::PageRows) << "the whole shop, not what is seen";
    const auto cell = [&](int column) { return shop().model()->index(0, column).data().toString(); };
    EXPECT_EQ(cell(ShopTableModel::Title), title);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !cell(ShopTableModel::Owned).isEmpty(); }, 5000));
    const int before = shop().model()->rowCount();
    shop().model()->fetchMore({});
    EXPECT_TRUE(QTest::qWaitFor([&] { return shop().model()->rowCount() > before; }, 5000));

    window->places()->goBack();
    EXPECT_TRUE(window->table()->isVisible() && !shop().isVisible());
    EXPECT_EQ(window->model()->rowCount(), 1);
    EXPECT_TRUE(window->filterStrip()->actions()[1]->isVisible());
    EXPECT_FALSE(shop().bars()->commands()[1]->isVisible());
    window->places()->goForward();
    EXPECT_TRUE(shop().isVisible());
    EXPECT_EQ(titleOf(*window), u"Shop"_s);
}

TEST_F(ShopPlaceTest, CountsFacetsAndWordsAndKeepsItsFilters)
{
    open(*window, u"Shop"_s);
    // Its genres are the shop's own, which the library need not know.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shop().facets()->topLevelItemCount() == 2; }, 5000));
    EXPECT_EQ(shop().facets()->topLevelItem(0)->childCount(),
        server->run(u"SELECT count(DISTINCT genre) FROM catalogue.tracks"_s).toInt());
    EXPECT_EQ(shop().facets()->topLevelItem(0)->child(0)->text(0),
        server->run(u"SELECT genre FROM catalogue.tracks GROUP BY 1 ORDER BY count(*) DESC, 1 LIMIT 1"_s));
    // A facet's value, then words beside it.
    shop().filters()->toggleValue(u"genres.name"_s, u"Genre"_s, { u"House"_s, u"House"_s });
    const QString house = u"%1 tracks"_s.arg(inTable(u"genre = 'House'"_s));
    ASSERT_TRUE(waitForAnswer(shop(), house)) << qPrintable(stateOf(shop()));
    // Undo is the shop's own while it is shown.
    const QList<QAction *> undo = window->undoActions();
    EXPECT_EQ(undo[0]->text(), u"Undo Add Filter"_s);
    undo[0]->trigger();
    ASSERT_TRUE(waitForAnswer(shop(), u"1,000 tracks"_s)) << qPrintable(stateOf(shop()));
    undo[1]->trigger();
    ASSERT_TRUE(waitForAnswer(shop(), house)) << qPrintable(stateOf(shop()));
    window->shop()->setServers(address); // as if another shop were named
    ASSERT_TRUE(waitForAnswer(shop(), house)) << qPrintable(stateOf(shop()));
    shop().filters()->toggleValue(u"genres.name"_s, u"Genre"_s, { u"House"_s, u"House"_s });
    ASSERT_TRUE(waitForAnswer(shop(), u"1,000 tracks"_s)) << qPrintable(stateOf(shop()));
    EXPECT_TRUE(undo[0]->isEnabled());
    undo[0]->trigger();
    ASSERT_TRUE(waitForAnswer(shop(), house)) << qPrintable(stateOf(shop()));
    window->places()->goBack();
    EXPECT_FALSE(undo[0]->isEnabled()) << qPrintable(undo[0]->text());
    window->places()->goForward();
    EXPECT_TRUE(undo[1]->isEnabled());
    QTest::keyClicks(shop().bars()->field(), u"nigh sig"_s);
    const qint64 both = inTable(u"genre = 'House' AND search @@ '''nigh'':* & ''sig'':*'"_s);
    const QString found = both == 1 ? u"1 track"_s : u"%1 tracks"_s.arg(both);
    ASSERT_TRUE(waitForAnswer(shop(), found)) << qPrintable(stateOf(shop()));
    EXPECT_NE(found, house);
    QTest::keyClick(shop().bars()->field(), Qt::Key_Escape);
    ASSERT_TRUE(waitForAnswer(shop(), house));

    // After a restart it is where the session ended, as it was left.
    window->close();
    openWindow();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->shop()->isShown(); }, 5000));
    EXPECT_TRUE(waitForAnswer(shop(), house)) << qPrintable(stateOf(shop()));
}

TEST_F(ShopPlaceTest, LoadsPresetsThatItCanAnswer)
{
    open(*window, u"Shop"_s);
    const auto manager = KXFilterSetPresetsManager::sharedManager();
    const auto fast = Presets::find(*window->context(), u"Tempo/124 to 128"_s);
    const auto minor = Presets::find(*window->context(), u"Keys/Minor"_s);
    ASSERT_TRUE(manager && fast && minor);
    EXPECT_TRUE(manager->isPresetAvailable(fast, shop().filters()->context()));
    EXPECT_FALSE(manager->isPresetAvailable(minor, shop().filters()->context()));
    EXPECT_EQ(window->shop()->presets(), shop().presets());
    shop().presets()->loadPreset(fast);
    EXPECT_TRUE(waitForAnswer(shop(), u"%1 tracks"_s.arg(inTable(u"bpm >= 124 AND bpm < 128"_s))))
        << qPrintable(stateOf(shop()));
}

TEST_F(ShopPlaceTest, SaysThatItIsOfflineAndTheLibraryGoesOn)
{
    open(*window, u"Shop"_s);
    ASSERT_TRUE(hasAllTracks()) << qPrintable(stateOf(shop()));
    server->stop();
    const int rows = shop().model()->rowCount();
    shop().ask();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(shop()).contains(u"does not answer"_s); }, 10'000))
        << qPrintable(stateOf(shop()));
    EXPECT_EQ(shop().model()->rowCount(), rows) << "what is shown stays";
    open(*window, u"All Tracks"_s);
    EXPECT_EQ(window->model()->rowCount(), 1);
    EXPECT_EQ(summary(), u"1 track"_s);
    ASSERT_TRUE(server->start());
    open(*window, u"Shop"_s);
    EXPECT_TRUE(waitForAnswer(shop(), u"1,000 tracks"_s)) << "whoever comes back finds it asked again";
}

TEST_F(ShopTest, ThePreferencesNameTheShop)
{
    BrowserWindow window(coordinator);
    window.show();
    EXPECT_FALSE(rowOf(window, u"Shop"_s).isValid());
    ShopPreferences preferences;
    preferences.view()->show();
    const auto type = [&](const QString &text) {
        preferences.field()->setText(text);
        QTest::keyClick(preferences.field(), Qt::Key_Return);
        QCoreApplication::processEvents();
    };
    const auto says = [&](const QString &text) {
        return QTest::qWaitFor([&] { return preferences.answer().contains(text); }, 15'000);
    };
    type(u"postgresql://dj:s3cret@host/music"_s);
    EXPECT_TRUE(says(u"~/.pgpass"_s)) << qPrintable(preferences.answer());
    EXPECT_EQ(Settings::shopAddress(), QString());
    EXPECT_FALSE(rowOf(window, u"Shop"_s).isValid());
    type(u"host=/nowhere user=kx"_s);
    EXPECT_TRUE(says(u"does not answer"_s)) << qPrintable(preferences.answer());
    type(server->address());
    EXPECT_TRUE(says(u"The shop answers"_s)) << qPrintable(preferences.answer());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(window, u"Shop"_s).isValid(); }));
    window.shop()->visit();
    ASSERT_TRUE(window.shop()->pane());
    EXPECT_TRUE(waitForAnswer(*window.shop()->pane(), u"1,000 tracks"_s));
    type({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rowOf(window, u"Shop"_s).isValid(); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return titleOf(window) == u"All Tracks"_s && window.table()->isVisible(); }))
        << qPrintable(titleOf(window));
    EXPECT_FALSE(window.shop()->pane());
}

TEST_F(ShopTest, ALibraryCanBeSold)
{
    const auto house = named<Genre>(u"House"_s);
    const auto ann = named<Artist>(u"Ann"_s), bob = named<Artist>(u"Bob"_s);
    const auto label = named<Label>(u"Éclair"_s);
    for (int i = 0; i < 25; ++i) {
        const auto track = add(u"Sold %1.flac"_s.arg(i), i % 3 ? std::optional<double>(120 + i) : std::nullopt);
        track->setArtistText(u"Ann & Bob"_s);
        track->addToArtists(i % 2 ? bob : ann);
        if (i % 5)
            track->addToGenres(house);
        track->addToLabels(label);
        track->setKeyOrder(i % 24);
        track->setDuration(60.5 + i);
    }
    save();
    PostgresServer own;
    const auto kxtool = [&](const QStringList &arguments) {
        QProcess process;
        startWithFork(process);
        process.start(QStringLiteral(KX_TOOL), QStringList(u"catalogue"_s) + arguments);
        EXPECT_TRUE(process.waitForFinished(60'000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
        return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    };
    kxtool({ u"create"_s, own.address() });
    EXPECT_EQ(kxtool({ u"load"_s, own.address(), folder.filePath(u"library.db"_s) })[u"tracks"_s].toInt(), 25);
    // The library's rule, and the same in the words of the shop.
    const std::pair<const char *, const char *> rules[] = { { "bpm >= 130", "bpm >= 130" },
        { "bpm == nil", "bpm == nil" }, { "ANY artists.name == 'Bob'", "ANY artists.name == 'Bob'" },
        { "ANY genres.name == 'House'", "genre == 'House'" }, { "ANY labels.name == 'Éclair'", "label == 'Éclair'" },
        { "keyOrder IN {3, 4}", "keyOrder IN {3, 4}" }, { "title == 'Sold 7.flac'", "search BEGINSWORD 'sold 7'" },
        { "title ENDSWITH '7.flac'", "file ENDSWITH '7.flac'" }, { "duration < 65", "duration < 65" } };
    for (const auto &[here, there] : rules) {
        const auto count = context->countForEntity(
            QString(Track::entityName), KXPredicate::predicateWithText(QString::fromUtf8(here)));
        EXPECT_GT(count, 0) << here;
        EXPECT_EQ(kxtool({ u"count"_s, own.address(), QString::fromUtf8(there) })[u"count"_s].toInt(), count) << there;
    }
}

}
