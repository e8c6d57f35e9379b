// The parts of the photo bridge that its C functions take from the program:
// the library they read and how a prepared video is opened. The program
// keeps the defaults (a FolderLibrary named by ostrel_photos_configure, the
// video window); tests put their own in.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "native/photo_index/photo_image.h"
#include "native/photos/photo_library.h"

namespace ostrel::photos {

void use_library(std::shared_ptr<PhotoLibrary> library);
std::shared_ptr<PhotoLibrary> current_library();

// Opens `path` for the owner to watch, titled `title`; false when nothing
// could open it.
using VideoOpener = std::function<bool(const std::filesystem::path& path, const std::string& title)>;
void use_video_opener(VideoOpener opener);

// Analyses one loaded picture with a model: the engine's JSON answer as
// malloc'd text, or NULL. None puts the engine back
// (ostrel_photo_index_analyze).
using PictureAnalyzer = std::function<char*(const ostrel_photo_image* image, int screenshot, const char* model)>;
void use_analyzer(PictureAnalyzer analyzer);

}  // namespace ostrel::photos
