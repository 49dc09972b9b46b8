/*
 * Reads an icon line by line: strips the comment and trailing blanks, checks the row against the
 * width set by the first one, and appends four bytes a pixel. The first fault ends the parse at
 * once, with the rows and pixels read so far still in the image.
 */
#include "icon_art.h"

#include <sstream>

namespace icon_art {

bool parse(const std::string& text, image_conv::ImageConvRgba* image, std::string* error) {
    *image = {};
    std::istringstream lines(text);
    std::string row;
    size_t number = 0;
    while(std::getline(lines, row)) {
        // Skipped lines count too, so a message gives the line's place in the text.
        number++;
        // The comment goes before the blanks, so "o#. ; trailing" ends as "o#.".
        if(const size_t semi = row.find(';'); semi != std::string::npos) row.resize(semi);
        while(!row.empty() && (row.back() == ' ' || row.back() == '\r' || row.back() == '\t')) row.pop_back();
        if(row.empty()) continue;
        if(image->width == 0) image->width = static_cast<uint32_t>(row.size());
        if(row.size() != image->width) {
            *error = "line " + std::to_string(number) + ": " + std::to_string(row.size()) + " pixels, not " +
                     std::to_string(image->width);
            return false;
        }
        for(char c : row) {
            uint8_t r = 0, g = 0, b = 0, alpha = 255;
            switch(c) {
            case '.': alpha = 0; break;
            case '#': r = g = b = 255; break;
            case '+': r = g = b = 128; break;
            case 'o': r = g = b = 64; break;
            case '@': break;
            case 'r': r = 255, g = b = 32; break;
            default:
                *error = "line " + std::to_string(number) + ": unknown pixel '" + std::string(1, c) + "'";
                return false;
            }
            image->px.insert(image->px.end(), {r, g, b, alpha});
        }
        image->height++;
    }
    if(image->height == 0) {
        *error = "no pixels";
        return false;
    }
    return true;
}

}  // namespace icon_art
