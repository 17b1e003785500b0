# One INTERFACE target that carries the flags every target of ours is built with.
add_library(sheetfold_settings INTERFACE)
target_compile_features(sheetfold_settings INTERFACE cxx_std_20)
target_compile_options(sheetfold_settings INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor
        -Woverloaded-virtual -Wshadow=local>)
if(SF_WERROR)
    target_compile_options(sheetfold_settings INTERFACE -Werror)
endif()
target_compile_definitions(sheetfold_settings INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_FROM_BYTEARRAY QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_USE_QSTRINGBUILDER QT_NO_KEYWORDS)
if(SF_SANITIZE)
    target_compile_options(sheetfold_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined)
    target_link_options(sheetfold_settings INTERFACE -fsanitize=address,undefined)
endif()
if(SF_FUZZ)
    target_compile_options(sheetfold_settings INTERFACE -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    target_link_options(sheetfold_settings INTERFACE -fsanitize=address,undefined)
endif()
