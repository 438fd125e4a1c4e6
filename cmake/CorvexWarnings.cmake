# The project's warning set, applied per target.
function(corvex_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wformat=2 -Wshadow -Wcast-qual -Wold-style-cast)
endfunction()
