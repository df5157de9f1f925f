#pragma once
// Server pages: an HTML file with script code between "<%" and "%>" becomes an ordinary script
// that prints the page. The HTML pieces are handed back (html[0], html[1], ...) for the serving
// script to put into the line's shared memory under "_RawHtml".
#include <string>
#include <string_view>
#include <vector>

// Converts page text into script text; the HTML pieces are appended to html.
std::string MspToScript(std::string_view page, std::vector<std::string> &html);

// Registers MspToZss.
int RegisterMspBuiltins();
