# Checks that the shared library exports, and the relocatable object defines
# globally, exactly the API: the static members of CorvexDataManager and
# CVX_LoadData. Weak definitions of the C++ standard library's templates may
# stay global; nothing of ours may, and the keystream never.
# And that every copy binds to itself: the object's API is hidden, so that a
# plugin linked with it (PLUGIN) exports none of it; the shared library
# reaches its own API through no dynamic relocation; each copy's lock is
# local to it, and its fork handler goes with its file. And that the object
# holds no section groups, whose local symbols a plugin's final link could
# discard.
#   cmake -DNM=nm -DREADELF=readelf -DSHARED=libcorvex-dpk.so
#         -DOBJECT=libcorvex-dpk-static.o -DPLUGIN=plugin.so -P check_exports.cmake

set(api
    "CorvexDataManager::EncryptStream(std::istream&, std::ostream&)"
    "CorvexDataManager::VerifyStream(std::istream&)"
    "CorvexDataManager::DecryptStream(std::istream&, std::ostream&)"
    "CorvexDataManager::EncryptFile(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)"
    "CorvexDataManager::VerifyFile(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)"
    "CorvexDataManager::DecryptFile(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)"
    "CorvexDataManager::LoadEncryptedFile(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&, std::__cxx11::basic_stringstream<char, std::char_traits<char>, std::allocator<char> >&)"
    "CVX_LoadData")
list(SORT api)

function(strong_globals out)
    execute_process(COMMAND "${NM}" ${ARGN} --defined-only -C
        OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "nm ${ARGN} failed")
    endif()
    string(REPLACE "\n" ";" lines "${listing}")
    set(found "")
    foreach(line IN LISTS lines)
        if(line MATCHES "CVX_CRYPT_TABLE")
            message(FATAL_ERROR "the keystream table is visible: ${line}")
        endif()
        # Strong global definitions only: upper-case type letters other than
        # the weak ones (V, W, u).
        if(line MATCHES "^[0-9a-f]+ ([ABCDGRST]) (.*)$")
            list(APPEND found "${CMAKE_MATCH_2}")
        endif()
    endforeach()
    list(SORT found)
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

foreach(form SHARED OBJECT)
    if(form STREQUAL "SHARED")
        strong_globals(found -D "${${form}}")
    else()
        strong_globals(found -g "${${form}}")
    endif()
    if(NOT found STREQUAL api)
        string(REPLACE ";" "\n  " found_text "${found}")
        message(FATAL_ERROR "${form} ${${form}} defines these globally instead of exactly the API:\n  ${found_text}")
    endif()
    message(STATUS "${form}: exactly the API is global")
endforeach()

# The API's mangled names, as the shared library exports them.
execute_process(COMMAND "${NM}" -D --defined-only "${SHARED}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm -D ${SHARED} failed")
endif()
string(REGEX MATCHALL "[0-9a-f]+ T [^\n]+" exported "${listing}")
list(TRANSFORM exported REPLACE "^[0-9a-f]+ T " "")
list(LENGTH api api_count)
list(LENGTH exported exported_count)
if(NOT exported_count EQUAL api_count)
    message(FATAL_ERROR "expected ${api_count} exported functions in ${SHARED}, found: ${exported}")
endif()

function(readelf_output out)
    execute_process(COMMAND "${READELF}" -W ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "readelf ${ARGN} failed")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

readelf_output(object_groups -g "${OBJECT}")
if(NOT object_groups MATCHES "There are no section groups")
    message(FATAL_ERROR "${OBJECT} still holds section groups:\n${object_groups}")
endif()
message(STATUS "OBJECT: no section groups")

readelf_output(object_symbols -s "${OBJECT}")
readelf_output(shared_relocations -r "${SHARED}")
readelf_output(plugin_symbols --dyn-syms "${PLUGIN}")
foreach(name IN LISTS exported)
    # A plugin's code links to the object's API, and binds to it alone.
    if(NOT object_symbols MATCHES "FUNC +GLOBAL +HIDDEN +[0-9]+ ${name}\n")
        message(FATAL_ERROR "${OBJECT} does not define ${name} as a global hidden function")
    endif()
    if(plugin_symbols MATCHES " ${name}(@[^\n]*)?\n")
        message(FATAL_ERROR "${PLUGIN}, linked with the object, names ${name} among its dynamic symbols")
    endif()
    # A dynamic relocation against its own API would let another copy take
    # the shared library's calls.
    if(shared_relocations MATCHES " ${name}( \\+ [0-9a-f]+)?\n")
        message(FATAL_ERROR "${SHARED} reaches its own ${name} through a dynamic relocation")
    endif()
endforeach()
message(STATUS "OBJECT: the API is hidden; PLUGIN exports none of it; SHARED binds its own calls to itself")

# One lock per copy: a global or unique symbol would be shared between them.
foreach(form SHARED OBJECT)
    execute_process(COMMAND "${NM}" -C "${${form}}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
    if(NOT listing MATCHES "\n[0-9a-f]+ [bd] \\(anonymous namespace\\)::load_lock\n")
        message(FATAL_ERROR "${form} ${${form}} has no lock of its own")
    endif()
endforeach()
message(STATUS "SHARED and OBJECT: each has a lock of its own")

# A copy's fork handler goes with its file when that is unloaded: the
# registration is linked into the file itself (from libc_nonshared.a, with
# the file's own __dso_handle), not imported from the C library, which
# would register it for the process for good.
foreach(form SHARED PLUGIN)
    execute_process(COMMAND "${NM}" "${${form}}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
    if(NOT listing MATCHES "\n[0-9a-f]+ t pthread_atfork\n" OR listing MATCHES " U pthread_atfork")
        message(FATAL_ERROR "${form} ${${form}} does not register its fork handler through a pthread_atfork of its own")
    endif()
endforeach()
message(STATUS "SHARED and PLUGIN: each registers its fork handler for its own file")
