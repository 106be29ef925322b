// Whether a tray host shows the program's icon: the rule over what is known,
// and the watch that learns it on the private session bus of the test
// session from a fake StatusNotifierWatcher that gains and loses its host,
// vanishes and comes back.

#include "framework/tray_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "fakes/fake_tray_watcher.h"

namespace vb::framework {
namespace {

using testing::FakeTrayWatcher;
using testing::pump_bus_until;

TEST(TrayHostFacts, TheWatcherDecidesWhileThereIsOneAndTheXembedTrayOnlyWithout) {
  struct Case {
    TrayHostFacts facts;
    bool shown;
    const char* described;
  };
  for (const auto& c : std::vector<Case>{
           {{false, false, false}, false, "no status-notifier watcher and no XEmbed tray"},
           {{false, false, true}, true, "an XEmbed tray"},
           {{true, false, false}, false, "a status-notifier watcher without a host"},
           {{true, false, true}, false, "a status-notifier watcher without a host"},
           {{true, true, false}, true, "a status-notifier host"},
           {{true, true, true}, true, "a status-notifier host"},
       }) {
    EXPECT_EQ(c.facts.icon_shown(), c.shown) << c.described;
    EXPECT_EQ(c.facts.describe(), c.described);
  }
}

TEST(TrayHostWatch, FollowsTheWatchersHostAndTheXembedTrayWithoutFlickering) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the private session bus of scripts/with-session.sh";
  std::vector<bool> changes;
  TrayHostWatch watch([&](bool shown) { changes.push_back(shown); });
  ASSERT_TRUE(watch.start());
  ASSERT_TRUE(pump_bus_until([&] { return watch.known(); }));
  EXPECT_FALSE(watch.icon_shown()) << "no watcher on the bus";

  // An XEmbed tray alone shows the library's fallback icon.
  watch.set_xembed_tray(true);
  EXPECT_EQ(changes, std::vector<bool>{true});

  // A watcher without a host takes the item and shows it nowhere.
  auto watcher = std::make_unique<FakeTrayWatcher>(false);
  ASSERT_TRUE(watcher->start()) << watcher->error();
  ASSERT_TRUE(pump_bus_until([&] { return changes.size() == 2; }));
  EXPECT_EQ(changes.back(), false);
  EXPECT_EQ(watch.facts(), (TrayHostFacts{true, false, true}));

  // A host registers, then leaves.
  watcher->set_host(true);
  ASSERT_TRUE(pump_bus_until([&] { return changes.size() == 3; }));
  EXPECT_EQ(changes.back(), true);
  watcher->set_host(false);
  ASSERT_TRUE(pump_bus_until([&] { return changes.size() == 4; }));
  EXPECT_EQ(changes.back(), false);

  // The watcher quits: the library falls back on the XEmbed tray.
  watcher->stop();
  ASSERT_TRUE(pump_bus_until([&] { return changes.size() == 5; }));
  EXPECT_EQ(changes.back(), true);

  // A watcher that comes with its host takes over from the XEmbed tray
  // without a moment of "no tray" between them.
  watcher = std::make_unique<FakeTrayWatcher>(true);
  ASSERT_TRUE(watcher->start()) << watcher->error();
  ASSERT_TRUE(pump_bus_until([&] { return watch.facts().watcher && watch.known(); }));
  EXPECT_EQ(watch.facts(), (TrayHostFacts{true, true, true}));
  EXPECT_EQ(changes.size(), 5u);

  // Without the XEmbed tray, the watcher going away leaves no tray at all.
  watch.set_xembed_tray(false);
  watcher->stop();
  ASSERT_TRUE(pump_bus_until([&] { return changes.size() == 6; }));
  EXPECT_EQ(changes.back(), false);
  EXPECT_EQ(watch.facts(), (TrayHostFacts{false, false, false}));

  // A watcher whose answer is not a boolean counts as one without a host.
  watch.set_xembed_tray(true);
  watcher = std::make_unique<FakeTrayWatcher>(true);
  watcher->answer_host_badly();
  ASSERT_TRUE(watcher->start()) << watcher->error();
  ASSERT_TRUE(pump_bus_until([&] { return changes.size() == 8; }));
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false, true, false, true, false}));
  EXPECT_EQ(watch.facts(), (TrayHostFacts{true, false, true}));
}

}  // namespace
}  // namespace vb::framework
