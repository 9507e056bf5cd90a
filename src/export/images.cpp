/*
 * Keeps a fixed table of named pictures as Base64 text and finds entries by name. The table is a
 * function-local static, built on the first call of image_catalogue() and shared by later calls,
 * and image_base64() searches that same table. Both hand out references into it, which stay valid
 * until static objects are destroyed at program end.
 */
#include "export/images.h"

#include "core/error.h"

namespace parlaverse {

// The language guarantees a single initialisation even when threads make the first call together.
// Adjacent string literals join into one string, so a long text can be split over lines without a
// separator.
const std::vector<std::pair<std::string, std::string>>& image_catalogue() {
    // Small RGBA pictures drawn for this program.
    static const std::vector<std::pair<std::string, std::string>> images = {
        {"Icon16x16_8bit",
         "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAAPElEQVR42mNgoDYwnvn/Pz5MkWa8hhCrGashyBL4AE5DsBmArngI"
         "GkD1MMAbEwNvAMUJiSpJmSqZiRwAAOYGAoEDLtUxAAAAAElFTkSuQmCC"
        },
        {"AvatarDefault",
         "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAW0lEQVR42u3VOxIAEAxFUftfjdIC7ItegUS+5t2Z9KcgKbX14TkF"
         "AADSAtbMAKdUAbf9CaAGwH8A/IIQiyjEKsY1dAe4PEJuIoDX2ADpSACtcgC02wKsAiAUYALfuMP6ihE37gAAAABJRU5ErkJggg=="
        },
        {"AvatarDefaultLarge",
         "iVBORw0KGgoAAAANSUhEUgAAAGAAAABgCAYAAADimHc4AAABIklEQVR42u3bsRECMQwEwOu/GkIKoC+IiUj+5yy0mrkGbiPbch7P"
         "11t6iRIAABAAAAQAAAEAQAAAEAAABAAAAQBAAHzl1wAolD4ZI/9Y/CSI/HPxEyCypfxTEbKp/BMRsq380xCysfyTEABsB2gPAAB7"
         "yz8BAQAAAKvLbyMAAAAAAAAAAAAAAOAg5iAGAAAA19EAAHiSBADAWorFLItZVhMt51rOtZ7ug4YPGr4oAfBJTwAAEAAABAAAAQDA"
         "VYTraNfRniStJlpNHF18GyKK70JE8V2IKL+LEMV3IaL8LkKU30WI8rsIUX4XIcrvIkT5XYQov4sAYCKAuQ4hyu8iAJgEYK5HADAF"
         "wNyDAAAAAOUXEQAAAAAAAAAApwKYexEAlAE+0ELlvt1KAeIAAAAASUVORK5CYII="
        },
        {"ExportClock",
         "iVBORw0KGgoAAAANSUhEUgAAAAsAAAALCAYAAACprHcmAAAAQklEQVR42mNgQAMzZ878D8MMuACyInSMVSEyH5ccA7punHxsVmHj"
         "g8VwKUYWx6sYl+exWotNMc7QwBdSpIUzsTEIAI5Oi3Wy0PtyAAAAAElFTkSuQmCC"
        },
        {"ExportEdited",
         "iVBORw0KGgoAAAANSUhEUgAAAAoAAAAKCAYAAACNMs+9AAAAGElEQVR42mNgoBaYOXPm/1FFxCmCYXzqAPrQHq+hGFg5AAAAAElF"
         "TkSuQmCC"
        },
        {"ExportRemoved",
         "iVBORw0KGgoAAAANSUhEUgAAAAoAAAAKCAYAAACNMs+9AAAAK0lEQVR42mNgIAX8T0v7T7QcNsU4DUCWwGcLXAFBRUQrJMpqojxD"
         "UvAQAgC/xyyho++kbQAAAABJRU5ErkJggg=="
        },
    };
    return images;
}

const std::string& image_base64(std::string_view name) {
    // A linear search for the exact, case-sensitive name. data refers to the element in the static
    // table and not to a loop copy, which is what makes returning a reference valid.
    for (const auto& [key, data] : image_catalogue())
        if (key == name) return data;
    throw Error("KeyError", "no picture named " + std::string(name));
}

}  // namespace parlaverse
