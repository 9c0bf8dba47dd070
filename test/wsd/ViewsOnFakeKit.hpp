// A fixture of views of one document whose kit the test plays: a started broker on a fake kit
// (test/wsd/WsdTestSupport.hpp), views whose pages have loaded the document, their messages sent
// on the broker's thread, and what reached the kit for each view.
#pragma once

#include "wsd/ClientSession.hpp"
#include "wsd/DocumentBroker.hpp"

#include "test/kit/KitSessionTestSupport.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace wsdtest
{

/// A running server with one started broker of a temporary document, on a kit the test plays.
class BrokerOnFakeKitTest : public WsdServerFixture
{
protected:
    explicit BrokerOnFakeKitTest(unsigned appDocId, const std::string& fileName = "test.odt")
        : _file(fileName), _appDocId(appDocId)
    {
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WsdServerFixture::SetUp());
        ASSERT_TRUE(_run.start(makeDocumentBroker(_file.url(), _appDocId)));
    }

    void TearDown() override
    {
        _run.stop();
        WsdServerFixture::TearDown();
    }

    /// Runs `fn` on the broker's thread and waits for it.
    void onBroker(const std::function<void()>& fn)
    {
        ASSERT_TRUE(runOnPoll(*_run.broker->getPoll(), fn));
    }

    kittest::TempDocument _file;
    BrokerOnFakeKit _run;

private:
    unsigned _appDocId;
};

class ViewsOnFakeKitTest : public BrokerOnFakeKitTest
{
protected:
    ViewsOnFakeKitTest() : BrokerOnFakeKitTest(5) {}

    /// A view `id` whose page has loaded the document, with kit view id `kitViewId`.
    View open(const std::string& id, int kitViewId, bool readonly = false)
    {
        View view = openView(*_run.broker, id, readonly,
                             [&](ClientSession& session)
                             {
                                 std::string part;
                                 session.applyBrowserLoadOption("url", _file.url(), part);
                                 session.setKitViewId(kitViewId);
                             });
        EXPECT_EQ("", view.error);
        return view;
    }

    /// The page of `view` sends `messages`, on the broker's thread.
    void send(const View& view, const std::vector<std::string>& messages)
    {
        ASSERT_TRUE(runOnPoll(*_run.broker->getPoll(),
                              [&]
                              {
                                  for (const std::string& text : messages)
                                      view.session->handleMessage(
                                          std::vector<char>(text.begin(), text.end()));
                              }));
    }

    /// The kit's frames for view `id` from the `from`th frame on, once `marker` came.
    std::vector<std::string> kitFramesUntil(const std::string& id, const std::string& marker,
                                            std::size_t from)
    {
        EXPECT_TRUE(_run.kit->waitFor("child-" + id + ' ' + marker));
        std::vector<std::string> frames;
        const std::vector<std::string>& all = _run.kit->received();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].rfind("child-" + id + ' ', 0) == 0 && all[i] != "child-" + id + ' ' + marker)
                frames.push_back(all[i].substr(id.size() + 7));
        return frames;
    }

    static std::vector<std::string> messagesOf(const View& view, const std::string& word)
    {
        std::vector<std::string> found;
        for (const std::string& message : view.sent())
            if (message.rfind(word, 0) == 0)
                found.push_back(message);
        return found;
    }
};

} // namespace wsdtest
