// The compiled parts of Boost.JSON and Boost.URL for the Windows build, where
// Debian offers no library of them: their header-only mode, built once here.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
