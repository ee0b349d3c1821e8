// Fuzz target of the chat's form parser (CChatForm::Parse): the input is a URL-encoded query or
// post body. Whatever the bytes, the parse ends and the form's texts can be written back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "services/chat/chat_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // cut at a NUL
    CChatForm form;
    form.Reset();
    form.Parse(text.c_str());
    form.Parse(text.c_str());  // a second parse over the first, as a post over its query
    (void)form.m_Name.GetLength();
    (void)form.m_Text.GetLength();
    return 0;
}
