// A libmosquitto.so.1 that is not the library boardwatch was built for: it has the library's
// first function and none of the others, as another project's library of that name might.
extern "C" int mosquitto_lib_init() {
    return 0;
}
