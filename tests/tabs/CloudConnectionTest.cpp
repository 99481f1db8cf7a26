// The window's cloud connection without the window: a real rendezvous client, listener and
// router on loopback against the simulated server, and a tab list the connection's tabs go to.

#include "tabs/CloudConnection.h"

#include "links/CloudTestSupport.h"

#include <gtest/gtest.h>

using namespace scope;
using namespace scope::test;
using namespace std::chrono_literals;

namespace {

// The window's side: tabs opened as the window opens them, notices and rebuilds counted.
struct CloudTabs {
    CloudWindow& w;
    TabList tabs;
    std::vector<std::string> notices;
    int listChanges = 0;
    int statusChanges = 0;
    bool updating = false;
    CloudConnection cloud;

    explicit CloudTabs(CloudWindow& window) : w(window), cloud(tabs, hooks()) {
        cloud.attach(w.client.get(), w.listener, &w.router);
    }
    ~CloudTabs() {
        while (!tabs.empty())
            close(tabs.tabs().back()->id);
    }

    CloudConnection::Hooks hooks() {
        CloudConnection::Hooks h;
        h.addTab = [this](const DeviceKey& key, std::shared_ptr<DeviceSession> session) {
            tabs.add(key, session);
            w.router.addLanSession(key.address(), session);
            session->start();
            session->requestAutoConfigure();
        };
        h.notice = [this](const std::string& text) { notices.push_back(text); };
        h.listChanged = [this] { ++listChanges; };
        h.statusChanged = [this] { ++statusChanges; };
        h.updating = [this] { return updating; };
        return h;
    }

    void close(int id) {
        std::size_t position = 0;
        const auto tab = tabs.take(id, &position);
        if (!tab || !tab->session)
            return;
        w.router.removeSession(tab->session.get());
        tab->session->close();
        tab->session->waitClosed(500);
    }

    // Hands the client's n-th result message to the connection, as the window does.
    bool deliverResult(std::size_t n) {
        if (!w.notes.waitFor(WorkerMessage::CloudResult, n, 8000ms))
            return false;
        cloud.onResult();
        return true;
    }
};

TEST(CloudConnection, DirectResultOpensATabWhosePhaseFollowsTheSession) {
    CloudWindow w;
    w.start();
    const int id = 20240191;
    auto device = startUdpInstrument("127.0.0.91", id);
    w.server->addDevice({id, device->address(), device->port(), {}, 0});
    CloudTabs c(w);

    c.cloud.open(id);
    EXPECT_EQ(c.cloud.status().phase, CloudPhase::Attempting);
    EXPECT_EQ(c.cloud.status().deviceId, id);
    ASSERT_EQ(c.notices, (std::vector<std::string>{"正在设备直连…"}));
    EXPECT_EQ(c.listChanges, 1);
    EXPECT_EQ(c.cloud.listInput().phase, CloudPhase::Attempting);
    EXPECT_EQ(c.cloud.listInput().requestedId, id);

    ASSERT_TRUE(c.deliverResult(1));
    ASSERT_EQ(c.tabs.tabs().size(), 1u);
    const DeviceTab& tab = *c.tabs.tabs()[0];
    EXPECT_EQ(tab.key, (DeviceKey{DeviceKind::Wifi, std::to_string(id) + "@127.0.0.91"}));
    ASSERT_TRUE(tab.session && !tab.session->isRelay());
    EXPECT_EQ(c.notices.back(), "已连接（设备直连）");
    EXPECT_EQ(c.cloud.status().phase, CloudPhase::DirectHandshake);
    EXPECT_EQ(c.cloud.listInput().text, "设备直连已通，正在握手…");

    // The phase follows the tab's session at each list rebuild: handshaking, then connected.
    ASSERT_TRUE(waitForSessionState(*tab.session, SessionState::Ready));
    c.cloud.refresh();
    EXPECT_EQ(c.cloud.status().phase, CloudPhase::Direct);
    EXPECT_EQ(c.cloud.listInput().text, "已连接（设备直连）");
    // The tab closed: nothing under way any more.
    c.close(tab.id);
    c.cloud.refresh();
    EXPECT_EQ(c.cloud.status().phase, CloudPhase::Idle);
    EXPECT_TRUE(c.cloud.listInput().text.empty());
}

TEST(CloudConnection, RelayedTabMovesToTheLateDirectPathOnlyOnceNoUpdateRuns) {
    CloudWindow w;
    w.directSeconds = 3;
    w.start(CloudWindow::movingTiming());
    const int id = 20240192;
    auto device = startUdpInstrument("127.0.0.92", id);
    w.server->addDevice({id, device->address(), device->port(), {}, 0});
    // The direct path opens 500 ms after the relay was granted, inside the 1.8 s of probing.
    w.server->setDirectAfter(500ms);
    CloudTabs c(w);

    c.cloud.open(id);
    ASSERT_TRUE(c.deliverResult(1));
    ASSERT_EQ(c.tabs.tabs().size(), 1u);
    const auto session = c.tabs.tabs()[0]->session;
    ASSERT_TRUE(session && session->isRelay());
    EXPECT_EQ(c.notices.back(), "服务中转");
    ASSERT_TRUE(waitForSessionState(*session, SessionState::Ready));
    c.cloud.refresh();
    ASSERT_EQ(c.cloud.status().phase, CloudPhase::Relayed);

    // The direct path is found while an update runs: the move waits, through later rebuilds.
    c.updating = true;
    ASSERT_TRUE(c.deliverResult(2));
    EXPECT_TRUE(c.cloud.moveWaiting());
    c.cloud.refresh();
    EXPECT_TRUE(c.cloud.moveWaiting());
    EXPECT_TRUE(session->isRelay());
    EXPECT_EQ(c.cloud.status().phase, CloudPhase::Relayed);
    EXPECT_EQ(c.statusChanges, 0);

    // The update is over: the next rebuild moves the same tab's session.
    c.updating = false;
    c.cloud.refresh();
    EXPECT_FALSE(c.cloud.moveWaiting());
    EXPECT_FALSE(session->isRelay());
    ASSERT_EQ(c.tabs.tabs().size(), 1u);
    EXPECT_EQ(c.tabs.tabs()[0]->session, session);
    EXPECT_EQ(c.cloud.status().phase, CloudPhase::Direct);
    EXPECT_EQ(c.notices.back(), "已连接（设备直连）");
    EXPECT_EQ(c.statusChanges, 1);
}

TEST(CloudConnection, ANewAttemptForgetsAWaitingMove) {
    CloudWindow w;
    w.directSeconds = 3;
    w.start(CloudWindow::movingTiming());
    const int id = 20240193;
    auto device = startUdpInstrument("127.0.0.93", id);
    w.server->addDevice({id, device->address(), device->port(), {}, 0});
    w.server->setDirectAfter(500ms);
    CloudTabs c(w);

    c.cloud.open(id);
    ASSERT_TRUE(c.deliverResult(1));
    ASSERT_TRUE(waitForSessionState(*c.tabs.tabs()[0]->session, SessionState::Ready));
    c.cloud.refresh();
    ASSERT_EQ(c.cloud.status().phase, CloudPhase::Relayed);

    c.updating = true;
    ASSERT_TRUE(c.deliverResult(2));
    ASSERT_TRUE(c.cloud.moveWaiting());
    // Opening the device again starts over: the old path is not moved to.
    c.cloud.open(id);
    EXPECT_FALSE(c.cloud.moveWaiting());
    EXPECT_EQ(c.cloud.status().phase, CloudPhase::Attempting);
    c.updating = false;
    c.cloud.refresh();
    EXPECT_TRUE(c.tabs.tabs()[0]->session->isRelay());
}

} // namespace
