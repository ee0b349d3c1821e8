// A chat request's values: bound in its scope, released while a live page waits (nothing of
// them left in the scope's heap), restored the same, and a page's own definition kept.
#include "services/chat/chat_request_values.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/thread_heap.h"
#include "http/request_variables.h"
#include "platform/heap.h"
#include "services/chat/chat_form.h"
#include "services/chat/chat_names.h"
#include "templates/text_values.h"
#include "tests/support/template_fixture.h"

namespace {

namespace n = chat::names;
namespace h = templates::names;

struct HeapDestroyer {
    void operator()(void* hHeap) const { HeapDestroy(hHeap); }
};
using HeapHolder = std::unique_ptr<void, HeapDestroyer>;

// Every name the request binds, one after the other.
std::string EveryName() {
    std::string text;
    for (const char* name :
         {h::kRemoteHost, h::kRemoteAddr, h::kClient, n::kReaderName, n::kReaderExtra,
          n::kReaderRecipients, n::kReaderText, n::kReaderCount, n::kOptionMarkupMarker,
          n::kOptionHostMarker, n::kOptionTimeMarker, n::kOptionPushMarker, n::kReaderState,
          n::kReaderTextState, h::kServerName, h::kPort, h::kUrlScheme}) {
        text += std::string("[%") + name + "%]";
    }
    return text;
}

class ChatRequestValuesTest : public ::testing::Test {
  protected:
    ChatRequestValuesTest() {
        m_form.Reset();
        m_form.Parse("name=Ann+%3Cb%3E&to=bob&extra=x&text=hi&push=1&time=1&count=4");
        m_form.m_strClientHost = "client.test";
        m_form.m_strClientAddress = "127.0.0.1";
        m_values.m_strClient = "client.test";
        m_values.m_strServerName = "server.test";
        m_values.m_pPort = &m_nPort;
    }

    test_support::TemplateFixture m_t;
    CChatForm m_form;
    chat::RequestValues m_values;
    int m_nPort = 8080;
};

TEST_F(ChatRequestValuesTest, ReleasedValuesLeaveNothingInTheHeapAndComeBackTheSame) {
    CVariableScope& scope = m_t.Page();
    const HeapHolder heap(HeapCreate(0, 0, 0));
    ASSERT_NE(heap.get(), nullptr);
    {
        CThreadHeapScope installed(heap.get());
        m_values.Bind(scope, m_form);
    }
    EXPECT_EQ(chat::RequestValues::kCount, scope.m_Table.GetCount());
    EXPECT_GT(platform::GetHeapBlockCount(heap.get()), 0u);
    const std::string bound = m_t.Expand(EveryName());
    EXPECT_EQ(
        "[client.test][127.0.0.1][client.test][Ann &lt;b&gt;][x][bob][hi][4][][][checked]"
        "[checked][name=Ann+%3Cb%3E&to=bob&extra=x&push=1&time=1&count=4&]"
        "[name=Ann+%3Cb%3E&to=bob&extra=x&][server.test][8080][http]",
        bound);

    // Every block the values, their names and the scope's buckets took is given back.
    m_values.Release(scope);
    EXPECT_EQ(0, scope.m_Table.GetCount());
    EXPECT_EQ(0u, platform::GetHeapBlockCount(heap.get()));
    m_values.Release(scope);  // a second release changes nothing
    EXPECT_EQ(0, scope.m_Table.GetCount());

    m_values.Restore(scope);
    EXPECT_EQ(chat::RequestValues::kCount, scope.m_Table.GetCount());
    EXPECT_EQ(bound, m_t.Expand(EveryName()));
    m_values.Restore(scope);  // nothing released: nothing doubled or replaced
    EXPECT_EQ(chat::RequestValues::kCount, scope.m_Table.GetCount());
    // The values still follow the form.
    m_form.m_nMessages = 9;
    EXPECT_EQ("[9]", m_t.Expand("[%reader_count%]"));
}

TEST_F(ChatRequestValuesTest, ADefinitionMadeSinceTheBindingOutlivesTheRelease) {
    CVariableScope& scope = m_t.Page();
    m_values.Bind(scope, m_form);
    // A page defined one of the request's names and one of its own in the request scope.
    scope.SetValue(h::kClient, new CTextValue("mine"));
    scope.SetValue("page_note", new CTextValue("note"));
    m_values.Release(scope);
    EXPECT_EQ(2, scope.m_Table.GetCount());
    EXPECT_EQ("mine|note|%reader_name%", m_t.Expand("%client%|%page_note%|%reader_name%"));
    m_values.Restore(scope);
    EXPECT_EQ(chat::RequestValues::kCount + 1, scope.m_Table.GetCount());
    EXPECT_EQ("mine|note|Ann &lt;b&gt;", m_t.Expand("%client%|%page_note%|%reader_name%"));
}

}  // namespace
