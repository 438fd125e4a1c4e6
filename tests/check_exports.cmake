# Checks that the shared library exports, and the relocatable object defines
# globally, exactly the API: the static members of CorvexDataManager and
# CVX_LoadData. Weak definitions of the C++ standard library's templates may
# stay global; nothing of ours may, and the keystream never.
#   cmake -DNM=nm -DSHARED=libcorvex-dpk.so -DOBJECT=libcorvex-dpk-static.o -P check_exports.cmake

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
