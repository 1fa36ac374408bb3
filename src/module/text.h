#ifndef VOREL_MODULE_TEXT_H
#define VOREL_MODULE_TEXT_H

#include <string>

namespace vorel {

// `str` without its trailing spaces, newlines, carriage returns and form
// feeds, as libvips's messages end.
inline std::string TrimEnd(std::string const& str) {
  return str.substr(0, str.find_last_not_of(" \n\r\f") + 1);
}

}  // namespace vorel

#endif
