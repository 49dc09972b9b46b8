#include "icon_art.h"

#include <sstream>

namespace icon_art {

bool parse(const std::string& text, image_conv::ImageConvRgba* image, std::string* error) {
    *image = {};
    std::istringstream lines(text);
    std::string row;
    size_t number = 0;
    while(std::getline(lines, row)) {
        number++;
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
            uint8_t grey = 0, alpha = 255;
            switch(c) {
            case '.': alpha = 0; break;
            case '#': grey = 255; break;
            case '+': grey = 128; break;
            case 'o': grey = 64; break;
            default:
                *error = "line " + std::to_string(number) + ": unknown pixel '" + std::string(1, c) + "'";
                return false;
            }
            image->px.insert(image->px.end(), {alpha ? grey : uint8_t{0}, alpha ? grey : uint8_t{0},
                                               alpha ? grey : uint8_t{0}, alpha});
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
