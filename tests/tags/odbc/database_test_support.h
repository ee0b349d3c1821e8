// Shared pieces of the database module's tests: test tags a page can call, and a base for the
// tests that run on both data sources.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/text_buffer.h"
#include "templates/template_value.h"
#include "templates/text_values.h"
#include "tests/support/odbc_sources.h"

namespace odbc_test {

// %form(name) of a page without a request: the value from a map, nothing for an unknown name.
class FormStub : public CTemplateValue {
  public:
    explicit FormStub(std::map<std::string, std::string> values) : m_values(std::move(values)) {}
    void Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) override {
        if (argv == nullptr || argv[0] == nullptr) {
            return;
        }
        const auto it = m_values.find(argv[0]);
        if (it != m_values.end()) {
            pOut->Append(it->second.data(), static_cast<int>(it->second.size()));
        }
    }

  private:
    std::map<std::string, std::string> m_values;
};

// A gate a template waits at: %gate% blocks the expanding thread until the test opens it, and
// tells the test when someone is waiting. Shared by the test and the tag.
struct Gate {
    std::mutex lock;
    std::condition_variable signal;
    int nWaiting = 0;
    bool bOpen = false;

    void Open() {
        std::lock_guard<std::mutex> guard(lock);
        bOpen = true;
        signal.notify_all();
    }
    bool WaitForWaiter() {
        std::unique_lock<std::mutex> guard(lock);
        return signal.wait_for(guard, std::chrono::seconds(20), [this] { return nWaiting > 0; });
    }
};

class GateTag : public CTemplateValue {
  public:
    explicit GateTag(std::shared_ptr<Gate> pGate) : m_pGate(std::move(pGate)) {}
    void Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) override {
        std::unique_lock<std::mutex> guard(m_pGate->lock);
        ++m_pGate->nWaiting;
        m_pGate->signal.notify_all();
        m_pGate->signal.wait_for(guard, std::chrono::seconds(20),
                                 [this] { return m_pGate->bOpen; });
        --m_pGate->nWaiting;
        pOut->Append("gate");
    }

  private:
    std::shared_ptr<Gate> m_pGate;
};

inline CTemplateValue* Text(const std::string& text) {
    return new CTextValue(CString(text.c_str()));
}

inline std::string BackendParamName(const ::testing::TestParamInfo<test_support::DbBackend>& info) {
    return test_support::BackendName(info.param);
}

}  // namespace odbc_test
