// The page of the web server (HTML, style sheet, script), built into the
// program from the files in web/.
#pragma once

#include <span>
#include <string_view>

namespace vxhost {

struct WebAsset {
    std::string_view path;  // "/", "/app.js", ...
    std::string_view contentType;
    std::string_view body;
};

std::span<const WebAsset> webAssets();

}  // namespace vxhost
