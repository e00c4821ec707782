# The Ethernet firmware's network settings, fixed when the image is built. The main build and the
# firmware's own project both include this file, so the defaults and checks live here once:
#   cmake -S . -B build -DBOARD_IP=10.0.0.20 -DBOARD_GATEWAY=10.0.0.1
# The main build checks them when it is configured and passes them on to the firmware sub-build.

# board_address_check(OUT_BYTES OUT_ERROR KIND VALUE): checks VALUE as KIND and sets OUT_BYTES to
# its bytes as a C initializer list ("192,168,1,177"; "0xDE,0xAD,..." for a MAC address; the
# number for a port) and OUT_ERROR to "", or OUT_ERROR to what is wrong with it.
#   ip       a dotted IPv4 address other than 0.0.0.0
#   gateway  a dotted IPv4 address; 0.0.0.0 for none
#   subnet   a dotted IPv4 mask whose one bits come first (255.255.255.0)
#   port     a TCP port, 1 to 65535
#   mac      six hexadecimal bytes separated by : or -, not a group (multicast) address
function(board_address_check out_bytes out_error kind value)
  set(bytes "")
  set(error "")
  if(kind STREQUAL "port")
    if(NOT value MATCHES "^[0-9][0-9]?[0-9]?[0-9]?[0-9]?$" OR value GREATER 65535 OR value LESS 1)
      set(error "'${value}' is not a TCP port (1 to 65535)")
    else()
      math(EXPR bytes "${value}")
    endif()
  elseif(kind STREQUAL "mac")
    string(TOUPPER "${value}" upper)
    if(NOT upper MATCHES "^[0-9A-F][0-9A-F]([:-][0-9A-F][0-9A-F])([:-][0-9A-F][0-9A-F])([:-][0-9A-F][0-9A-F])([:-][0-9A-F][0-9A-F])([:-][0-9A-F][0-9A-F])$")
      set(error "'${value}' is not a MAC address (six hexadecimal bytes, as DE:AD:BE:EF:FE:ED)")
    else()
      string(REGEX REPLACE "[:-]" ";" parts "${upper}")
      list(GET parts 0 first)
      math(EXPR group "0x${first} & 1")
      if(group)
        set(error "'${value}' is a group (multicast) address: the first byte must be even")
      else()
        list(TRANSFORM parts PREPEND "0x")
        list(JOIN parts "," bytes)
      endif()
    endif()
  elseif(kind STREQUAL "ip" OR kind STREQUAL "gateway" OR kind STREQUAL "subnet")
    if(NOT value MATCHES "^[0-9][0-9]?[0-9]?\\.[0-9][0-9]?[0-9]?\\.[0-9][0-9]?[0-9]?\\.[0-9][0-9]?[0-9]?$")
      set(error "'${value}' is not a dotted IPv4 address (four numbers 0 to 255, as 192.168.1.177)")
    else()
      string(REPLACE "." ";" parts "${value}")
      set(number 0)
      foreach(part IN LISTS parts)
        if(part GREATER 255)
          set(error "'${value}' is not a dotted IPv4 address: ${part} is over 255")
        endif()
        math(EXPR number "${number} * 256 + ${part}")
      endforeach()
      if(NOT error)
        if(kind STREQUAL "ip" AND number EQUAL 0)
          set(error "0.0.0.0 is no address for the board")
        elseif(kind STREQUAL "subnet")
          # The zero bits of a mask all come after its one bits: the inverted mask plus one is a
          # power of two.
          math(EXPR inverted "0xFFFFFFFF - ${number}")
          math(EXPR check "${inverted} & (${inverted} + 1)")
          if(NOT check EQUAL 0)
            set(error "'${value}' is not a subnet mask (its one bits must come first)")
          endif()
        endif()
      endif()
      if(NOT error)
        # Leading zeros are not octal here (010 is ten); the bytes are written without them, so C
        # does not read them as octal either.
        set(plain "")
        foreach(part IN LISTS parts)
          math(EXPR part "${part}")
          list(APPEND plain ${part})
        endforeach()
        list(JOIN plain "," bytes)
      endif()
    endif()
  else()
    message(FATAL_ERROR "board_address_check: unknown kind '${kind}'")
  endif()
  set(${out_bytes} "${bytes}" PARENT_SCOPE)
  set(${out_error} "${error}" PARENT_SCOPE)
endfunction()

# board_address_settings(): the cache variables with their defaults, checked, and each one's bytes
# in BOARD_<NAME>_BYTES. A wrong value stops the configuration with a message that names it.
macro(board_address_settings)
  set(BOARD_IP "192.168.1.177" CACHE STRING "The Ethernet board's own IPv4 address")
  set(BOARD_PORT "8888" CACHE STRING "The TCP port the Ethernet board listens on")
  set(BOARD_GATEWAY "192.168.1.1" CACHE STRING
      "The Ethernet board's IPv4 gateway (0.0.0.0 for none)")
  set(BOARD_SUBNET "255.255.255.0" CACHE STRING "The Ethernet board's IPv4 subnet mask")
  set(BOARD_MAC "DE:AD:BE:EF:FE:ED" CACHE STRING
      "The Ethernet board's MAC address (unique on its network)")
  foreach(board_setting IP:ip PORT:port GATEWAY:gateway SUBNET:subnet MAC:mac)
    string(REPLACE ":" ";" board_setting "${board_setting}")
    list(GET board_setting 0 board_name)
    list(GET board_setting 1 board_kind)
    board_address_check(BOARD_${board_name}_BYTES board_error ${board_kind}
                        "${BOARD_${board_name}}")
    if(board_error)
      message(FATAL_ERROR "BOARD_${board_name}: ${board_error}")
    endif()
  endforeach()
  board_address_same_subnet(board_error "${BOARD_IP_BYTES}" "${BOARD_GATEWAY_BYTES}"
                            "${BOARD_SUBNET_BYTES}")
  if(board_error)
    message(FATAL_ERROR "BOARD_GATEWAY: ${board_error}")
  endif()
endmacro()

# board_address_same_subnet(OUT_ERROR IP_BYTES GATEWAY_BYTES SUBNET_BYTES): "" when the gateway
# is 0.0.0.0 or in the board's subnet, otherwise what is wrong.
function(board_address_same_subnet out_error ip gateway subnet)
  set(error "")
  if(NOT gateway STREQUAL "0,0,0,0")
    string(REPLACE "," ";" ipl "${ip}")
    string(REPLACE "," ";" gwl "${gateway}")
    string(REPLACE "," ";" maskl "${subnet}")
    foreach(i RANGE 3)
      list(GET ipl ${i} a)
      list(GET gwl ${i} b)
      list(GET maskl ${i} m)
      math(EXPR differ "(${a} ^ ${b}) & ${m}")
      if(NOT differ EQUAL 0)
        string(REPLACE "," "." ip_text "${ip}")
        string(REPLACE "," "." gw_text "${gateway}")
        string(REPLACE "," "." mask_text "${subnet}")
        string(CONCAT error "${gw_text} is not in the board's subnet (${ip_text} with mask "
                            "${mask_text}); give a gateway on it, or 0.0.0.0 for none")
        break()
      endif()
    endforeach()
  endif()
  set(${out_error} "${error}" PARENT_SCOPE)
endfunction()
