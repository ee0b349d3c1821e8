// test_support::ThrowingValue: a template value that throws std::runtime_error with a given text
// whenever it is expanded, for the tests of what a service answers and logs when a request's
// handler fails unexpectedly. The scope it is set into owns it; it holds no lock.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "templates/template_value.h"

namespace test_support {

class ThrowingValue : public CTemplateValue {
  public:
    explicit ThrowingValue(std::string what) : m_what(std::move(what)) {}
    void Emit(CVariableScope*, CTextBuffer*, LPCSTR*, int) override {
        throw std::runtime_error(m_what);
    }

  private:
    std::string m_what;
};

}  // namespace test_support
