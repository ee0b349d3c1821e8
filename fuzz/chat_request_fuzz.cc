// Fuzz target of the chat's request reading (chat::ReadRequestHead): the input is what a client
// sends. Whatever the bytes, the read returns a head or refuses (BadRequest, a CHttpError of
// 501, a socket code at the end of the input); a head it returns keeps its header block within
// the limit, and the method holds no lower-case letter.
#include <cstddef>
#include <cstdint>

#include "fuzz/stream_input.h"
#include "http/http_error.h"
#include "http/request_reader.h"
#include "platform/exceptions.h"
#include "server/connection_stream.h"
#include "services/chat/chat_wire.h"
#include "templates/variable_scope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CConnectionStream stream;
    const fuzz::StreamInput input(data, size, stream);
    if (!input.Ready()) {
        return 0;
    }
    stream.m_nMaxLineLength = chat::kMaxLineLength;
    stream.m_bThrowOnError = TRUE;
    CVariableScope scope;
    chat::RequestHead head;
    try {
        chat::ReadRequestHead(&stream, scope, head);
        if (head.headers.GetLength() > http::kMaxHeaderBlock) {
            __builtin_trap();
        }
        for (int i = 0; i < head.method.GetLength(); ++i) {
            if (head.method[i] >= 'a' && head.method[i] <= 'z') {
                __builtin_trap();
            }
        }
    } catch (const chat::BadRequest&) {
    } catch (const CHttpError& error) {
        if (error.m_nStatus != 501) {
            __builtin_trap();
        }
    } catch (int) {
    } catch (CException* e) {
        e->Delete();  // a page that could not be expanded in the bare scope
    }
    stream.m_bThrowOnError = FALSE;
    stream.Close();
    return 0;
}
