# One static library per source folder, linked only to the folders it may use.
# Each library compiles against a view of src/ that links in exactly its own
# folder and the folders below it, so an include of a folder above it fails
# to compile instead of quietly creating a cycle.
function(lathewise_layer name)
    cmake_parse_arguments(LAYER "" "" "USES;LIBRARIES" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
    list(FILTER sources EXCLUDE REGEX ".*/src/cli/Main\\.cpp$")
    add_library(lathewise_${name} STATIC ${sources})
    lathewise_precompile(lathewise_${name} lathewise_core ${LATHEWISE_PCH_ENGINE})

    set(sees ${name})
    foreach(used ${LAYER_USES})
        get_property(below TARGET lathewise_${used} PROPERTY LATHEWISE_SEES)
        list(APPEND sees ${below})
    endforeach()
    list(REMOVE_DUPLICATES sees)
    set_property(TARGET lathewise_${name} PROPERTY LATHEWISE_SEES ${sees})

    set(view ${PROJECT_BINARY_DIR}/layers/${name})
    file(REMOVE_RECURSE ${view})
    file(MAKE_DIRECTORY ${view})
    foreach(folder ${sees})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${view}/${folder} SYMBOLIC)
    endforeach()

    target_include_directories(lathewise_${name} PRIVATE ${view})
    list(TRANSFORM LAYER_USES PREPEND lathewise_)
    target_link_libraries(lathewise_${name} PUBLIC lathewise_juce ${LAYER_USES} ${LAYER_LIBRARIES})
    target_compile_options(lathewise_${name} PRIVATE -Wall -Wextra -Wshadow -Wconversion)
    lathewise_check_headers(${name} ${view} ${LAYER_USES} ${LAYER_LIBRARIES})
endfunction()

# A header that no source of its own folder includes would otherwise escape
# the view: every header of the folder is compiled, each after the last, in
# one unit per folder that sees only what the folder may see.
function(lathewise_check_headers name view)
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.h)
    set(includes "")
    foreach(header ${headers})
        get_filename_component(file ${header} NAME)
        string(APPEND includes "#include \"${name}/${file}\"\n")
    endforeach()
    set(unit ${PROJECT_BINARY_DIR}/header-checks/${name}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "${includes}" @ONLY)
    add_library(lathewise_${name}_headers OBJECT ${unit})
    target_include_directories(lathewise_${name}_headers PRIVATE ${view})
    target_link_libraries(lathewise_${name}_headers PRIVATE lathewise_juce ${ARGN})
endfunction()
