# kt_unity_batches(<target>): compiles the C++ sources of <target> in batches of up to
# KT_UNITY_BATCH_SIZE (unity build, cmake/KtFlavor.cmake), none of which holds two sources
# that define the same name at file scope.
#
# The sources of a batch share one translation unit, so two helpers of the same name in
# anonymous namespaces (or static ones) would clash, or worse, become overloads of each other
# and one file's call could pick the other file's helper. The names a source defines at the
# start of a line (functions, variables, types, aliases and macros; our style keeps the
# bodies of anonymous namespaces unindented) are read here, and each source joins the first
# batch that has room and none of its names, else starts a new one. Members defined as
# Class::Name are not file-scope names (the files of one class may share a batch). A macro a
# source defines lives on in the sources after it: such a source shares no batch with a source
# that names the macro anywhere. Names this line-start reading misses are read with the
# braces followed (cmake/kt_unity_names.py): anything an anonymous namespace declares at any
# indentation, the entries of every enum that is not an enum class, static names; a clash it
# still misses makes scripts/kt.sh fall back to one object a source. A source added to the folder is placed the same way at the
# next configure; no source needs renaming. The batches are made when the calling folder's
# CMakeLists.txt ends, so sources its target_sources() calls add join them too.
#
# A source that must be compiled alone holds a line with "unity: compiled alone" (say why
# beside it); it keeps its own object.
# -DKT_UNITY_BATCH_SIZE=N tries another size (fewer, larger batches: less compile time in
# all, fewer jobs to spread over cores). 16: each batch's sources share more of their headers'
# parsing and of the inline and template code every object emits again; the asan build took
# about a fifth less CPU time than with 8, and its longest batch still leaves two cores busy.
if(NOT DEFINED KT_UNITY_BATCH_SIZE)
  set(KT_UNITY_BATCH_SIZE 16)
endif()

function(kt_unity_batches target)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _kt_unity_batches_now [==[${target}]==])")
endfunction()

# kt_unity_library(<target>): the library's sources in batches too when KT_UNITY is on: a
# library's sources share their headers as a test binary's do (kt_thin_client compiled in
# about half the time). kt_add_module and kt_add_module_dirs call it.
set(KT_UNITY_ALONE "unity: compiled alone")
set(KT_UNITY_NAMES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/kt_unity_names.py)

function(kt_unity_library target)
  if(KT_UNITY)
    kt_unity_batches(${target})
  endif()
endfunction()

# A declaration at the start of a line: [qualifiers] type name, then ( = [ { : or ; (read
# as ( and @ below).
set(_kt_unity_decl
    "\n[A-Za-z_][A-Za-z0-9_:<>,*& ]*[ *&]+[A-Za-z_][A-Za-z0-9_]*[ ]*([(=[{@]|:[^:])")

# kt_cxx_source_paths(<sources> <folder> <out>): the absolute paths of the C++ sources
# (.cpp, .cc) among <sources>, relative ones taken from <folder>.
function(kt_cxx_source_paths sources dir out)
  set(_paths)
  foreach(_source ${sources})
    if(_source MATCHES "\\.(cpp|cc)$")
      get_filename_component(_path ${_source} ABSOLUTE BASE_DIR ${dir})
      list(APPEND _paths ${_path})
    endif()
  endforeach()
  set(${out} ${_paths} PARENT_SCOPE)
endfunction()

function(_kt_unity_batches_now target)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  set(_batches 0)
  # The names read with the braces followed (cmake/kt_unity_names.py): indented ones in
  # anonymous namespaces, every unscoped enum's entries, static ones; one line a source.
  kt_cxx_source_paths("${_sources}" ${_dir} _paths)
  set(_scanned "")
  if(_paths)
    execute_process(COMMAND /usr/bin/python3 ${KT_UNITY_NAMES_SCRIPT} ${_paths}
                    OUTPUT_VARIABLE _scanned RESULT_VARIABLE _rc ERROR_VARIABLE _err)
    # Without these names the line-start reading still batches; a clash it misses fails the
    # batched build, which scripts/kt.sh then repeats one object a source.
    if(NOT _rc EQUAL 0)
      message(WARNING "kt_unity_names.py failed on ${target}: ${_err}")
      set(_scanned "")
    endif()
  endif()
  set(_index -1)
  foreach(_source ${_sources})
    if(NOT _source MATCHES "\\.(cpp|cc)$")
      continue()
    endif()
    math(EXPR _index "${_index} + 1")
    set(_scanned_names)
    if("\n${_scanned}" MATCHES "\n${_index} ([^\n]*)")
      set(_scanned_names ${CMAKE_MATCH_1})
    endif()
    get_filename_component(_path ${_source} ABSOLUTE BASE_DIR ${_dir})
    file(READ ${_path} _text)
    string(FIND "${_text}" "${KT_UNITY_ALONE}" _alone)
    if(NOT _alone EQUAL -1)
      set_source_files_properties(${_source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    # ; [ ] would split or join the elements of the CMake list of matches.
    string(REPLACE ";" "@" _text "${_text}")
    string(REPLACE "[" "(" _text "${_text}")
    string(REPLACE "]" ")" _text "${_text}")
    string(REGEX MATCHALL "${_kt_unity_decl}" _decls "\n${_text}")
    string(REGEX MATCHALL "\n#[ ]*define[ ]+[A-Za-z_][A-Za-z0-9_]*" _macros "\n${_text}")
    # Types by their own name (not a base class's).
    string(REGEX MATCHALL "\n(class|struct|union|enum|enum class) +[A-Za-z_][A-Za-z0-9_]*" _types
           "\n${_text}")
    set(_macro_names)
    foreach(_macro ${_macros})
      string(REGEX REPLACE ".*[ ]" "" _macro "${_macro}")
      list(APPEND _macro_names ${_macro})
    endforeach()
    set(_names)
    foreach(_decl ${_decls} ${_macros} ${_types})
      if(_decl MATCHES "^\n(namespace|using|return|else|case|goto|delete|class|struct|union|enum) "
         AND NOT _decl MATCHES "^\nusing [A-Za-z0-9_]+ *=$")
        if(NOT _decl MATCHES "^\n(class|struct|union|enum|enum class) +[A-Za-z_][A-Za-z0-9_]*$")
          continue()
        endif()
      endif()
      string(REGEX REPLACE "[ ]*([(=[{@]|:[^:])$" "" _decl "${_decl}")
      string(REGEX REPLACE ".*[^A-Za-z0-9_]" "" _name "${_decl}")
      if(_name AND NOT _name MATCHES "^(public|private|protected|final|override|const)$")
        list(APPEND _names ${_name})
      endif()
    endforeach()
    # Enumerators (indented k-names before = or ,), which the declarations above miss: an
    # anonymous namespace's enum clashes with another file's constant of the same name.
    string(REGEX MATCHALL "\n +k[A-Z][A-Za-z0-9_]* *(=[^=]|,)" _enumerators "\n${_text}")
    foreach(_enumerator ${_enumerators})
      string(REGEX REPLACE "^\n +(k[A-Za-z0-9_]*).*" "\\1" _name "${_enumerator}")
      list(APPEND _names ${_name})
    endforeach()
    list(APPEND _names ${_scanned_names})
    # A name brought in by a using-declaration (using ns::Name;) clashes with a file's own
    # Name, not with the same declaration in another file.
    string(REGEX MATCHALL "\nusing +[A-Za-z0-9_:]+::[A-Za-z_][A-Za-z0-9_]* *@" _usings "\n${_text}")
    # Two using-declarations of one name from different namespaces clash too: kept as
    # Name=ns::Name, a batch's entry for Name that differs is a clash.
    set(_used)
    set(_used_from)
    foreach(_using ${_usings})
      string(REGEX REPLACE " *@$" "" _using "${_using}")
      string(REGEX REPLACE ".*:" "" _name "${_using}")
      string(REGEX REPLACE "^\nusing +" "" _qualified "${_using}")
      list(APPEND _used ${_name})
      list(APPEND _used_from "${_name}=${_qualified}")
    endforeach()
    # The first batch with room and no shared name, else a new one.
    set(_chosen -1)
    if(_batches GREATER 0)
      math(EXPR _last "${_batches} - 1")
      foreach(_batch RANGE ${_last})
        list(LENGTH _members_${_batch} _size)
        if(_size GREATER_EQUAL KT_UNITY_BATCH_SIZE)
          continue()
        endif()
        set(_clash FALSE)
        foreach(_name ${_names})
          if(_name IN_LIST _names_${_batch} OR _name IN_LIST _used_${_batch})
            set(_clash TRUE)
            break()
          endif()
        endforeach()
        foreach(_name ${_used})
          if(_name IN_LIST _names_${_batch})
            set(_clash TRUE)
            break()
          endif()
        endforeach()
        foreach(_from ${_used_from})
          string(REGEX REPLACE "=.*" "" _name "${_from}")
          foreach(_other ${_used_from_${_batch}})
            if(_other MATCHES "^${_name}=" AND NOT _other STREQUAL _from)
              set(_clash TRUE)
            endif()
          endforeach()
        endforeach()
        # A macro of this source named by a member, or a member's macro named here.
        foreach(_macro ${_macro_names})
          if(_clash)
            break()
          endif()
          if("${_text_${_batch}}" MATCHES "[^A-Za-z0-9_]${_macro}[^A-Za-z0-9_]")
            set(_clash TRUE)
          endif()
        endforeach()
        foreach(_macro ${_macros_${_batch}})
          if(_clash)
            break()
          endif()
          if("\n${_text}\n" MATCHES "[^A-Za-z0-9_]${_macro}[^A-Za-z0-9_]")
            set(_clash TRUE)
          endif()
        endforeach()
        if(NOT _clash)
          set(_chosen ${_batch})
          break()
        endif()
      endforeach()
    endif()
    if(_chosen EQUAL -1)
      set(_chosen ${_batches})
      math(EXPR _batches "${_batches} + 1")
    endif()
    list(APPEND _members_${_chosen} ${_source})
    list(APPEND _names_${_chosen} ${_names})
    list(APPEND _used_${_chosen} ${_used})
    list(APPEND _used_from_${_chosen} ${_used_from})
    list(APPEND _macros_${_chosen} ${_macro_names})
    string(APPEND _text_${_chosen} "\n${_text}\n")
    set_source_files_properties(${_source} PROPERTIES UNITY_GROUP ${target}_${_chosen})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # GCC takes an included source for a header: a test fixture in an anonymous namespace, the
  # base of the TEST_F classes, would be reported as a header's type using one.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
