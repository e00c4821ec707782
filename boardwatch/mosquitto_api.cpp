#include "mosquitto_api.hpp"

#include "settings.hpp"

#include <dlfcn.h>
#include <string>

namespace bw {
namespace {

[[noreturn]] void unusable(const char* library, const std::string& why) {
    throw ConfigError("", 0, "[mqtt]",
                      std::string("the MQTT client library ") + library + " cannot be loaded (" +
                          why + "); install it with \"apt install libmosquitto1\"");
}

// The function `name` of an opened library; the library is closed again when it lacks one, as
// nothing can use it then.
void* resolve(void* handle, const char* library, const char* name) {
    dlerror();
    void* function = dlsym(handle, name);
    if (function == nullptr) {
        const char* error = dlerror();
        const std::string why = error != nullptr ? error : std::string("no ") + name;
        dlclose(handle);
        unusable(library, why);
    }
    return function;
}

} // namespace

MosquittoApi::MosquittoApi(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        unusable(library, dlerror());
    }
    // POSIX guarantees that dlsym's void* converts to the function's own pointer type.
#define BW_MOSQUITTO_RESOLVE(name)                                                                 \
    name = reinterpret_cast<decltype(name)>(resolve(handle, library, #name));
    BW_MOSQUITTO_FUNCTIONS(BW_MOSQUITTO_RESOLVE)
#undef BW_MOSQUITTO_RESOLVE
}

} // namespace bw
