// Fuzz target of the image-map scan (http::CImageMapScan): the input's first line is the click
// query ("x,y"), the rest the map file, fed in two pieces as a file read gives them. Whatever
// the bytes, the scan ends with an answer that is one of the map's URLs or empty.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/image_map_regions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nLf = input.find('\n');
    const std::string query = input.substr(0, nLf);
    const std::string map = nLf == std::string::npos ? std::string() : input.substr(nLf + 1);
    http::CImageMapScan scan(query.c_str());
    const size_t nHalf = map.size() / 2;
    if (scan.AddText(map.data(), nHalf)) {
        if (scan.AddText(map.data() + nHalf, map.size() - nHalf)) {
            scan.Finish();
        }
    }
    const CString& answer = scan.Answer();
    if (!answer.IsEmpty() && map.find(answer.GetString()) == std::string::npos) {
        __builtin_trap();
    }
    return 0;
}
