# tesk_required_replace(VARIABLE FROM TO WHAT): every FROM in the text held by
# VARIABLE becomes TO. FROM must be there: an edit to someone else's file (the
# framework's sources, the Turtle its helper writes) that no longer finds its
# text fails loudly, naming WHAT, instead of shipping the file unmended.
function(tesk_required_replace variable from to what)
    string(FIND "${${variable}}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${what} no longer contains:\n${from}")
    endif()
    string(REPLACE "${from}" "${to}" result "${${variable}}")
    set(${variable} "${result}" PARENT_SCOPE)
endfunction()
