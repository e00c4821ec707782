# The Ethernet image's address settings as the build checks them (cmake/board-address.cmake):
#   cmake -DSOURCE_DIR=<repository> -P board_address_check.cmake
# Fails with a line for each case whose bytes or error differ from the expected ones.
include(${SOURCE_DIR}/cmake/board-address.cmake)

# check(KIND VALUE EXPECTED): EXPECTED is the bytes, or "error: " and a piece of the message.
function(check kind value expected)
  board_address_check(bytes error ${kind} "${value}")
  if(expected MATCHES "^error: (.*)$")
    set(piece "${CMAKE_MATCH_1}")
    string(FIND "${error}" "${piece}" at)
    if(at EQUAL -1 OR NOT bytes STREQUAL "")
      message(SEND_ERROR "${kind} '${value}': expected an error with '${piece}', got "
                         "bytes '${bytes}' and error '${error}'")
    endif()
  elseif(NOT error STREQUAL "" OR NOT bytes STREQUAL expected)
    message(SEND_ERROR "${kind} '${value}': expected '${expected}', got bytes '${bytes}' "
                       "and error '${error}'")
  endif()
endfunction()

# The defaults, and the forms people write.
check(ip "192.168.1.177" "192,168,1,177")
check(ip "010.001.000.009" "10,1,0,9") # no octal, and no leading zero left for C to misread
check(gateway "192.168.1.1" "192,168,1,1")
check(gateway "0.0.0.0" "0,0,0,0")
check(subnet "255.255.255.0" "255,255,255,0")
check(subnet "255.255.240.0" "255,255,240,0")
check(subnet "255.255.255.255" "255,255,255,255")
check(port "8888" "8888")
check(port "1" "1")
check(port "65535" "65535")
check(mac "DE:AD:BE:EF:FE:ED" "0xDE,0xAD,0xBE,0xEF,0xFE,0xED")
check(mac "02-00-5e-10-00-01" "0x02,0x00,0x5E,0x10,0x00,0x01")

# Refused.
check(ip "" "error: not a dotted IPv4 address")
check(ip "192.168.1" "error: not a dotted IPv4 address")
check(ip "192.168.1.1.1" "error: not a dotted IPv4 address")
check(ip "192.168.1.256" "error: 256 is over 255")
check(ip "192.168.1.1000" "error: not a dotted IPv4 address")
check(ip " 192.168.1.1" "error: not a dotted IPv4 address")
check(ip "192.168.one.1" "error: not a dotted IPv4 address")
check(ip "board.local" "error: not a dotted IPv4 address")
check(ip "0.0.0.0" "error: no address for the board")
check(subnet "255.0.255.0" "error: not a subnet mask")
check(subnet "0.255.255.255" "error: not a subnet mask")
check(port "0" "error: not a TCP port")
check(port "65536" "error: not a TCP port")
check(port "123456" "error: not a TCP port")
check(port "-1" "error: not a TCP port")
check(port "88x" "error: not a TCP port")
check(mac "DE:AD:BE:EF:FE" "error: not a MAC address")
check(mac "DE:AD:BE:EF:FE:ED:00" "error: not a MAC address")
check(mac "DEADBEEFFEED" "error: not a MAC address")
check(mac "DG:AD:BE:EF:FE:ED" "error: not a MAC address")
check(mac "01:00:5E:00:00:01" "error: group (multicast) address")

# The gateway must be reachable: in the board's subnet, or none.
function(check_subnet ip gateway subnet expected)
  board_address_same_subnet(error "${ip}" "${gateway}" "${subnet}")
  if(expected STREQUAL "")
    if(NOT error STREQUAL "")
      message(SEND_ERROR "${ip} via ${gateway} / ${subnet}: unexpected error '${error}'")
    endif()
  else()
    string(FIND "${error}" "${expected}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${ip} via ${gateway} / ${subnet}: expected '${expected}', got '${error}'")
    endif()
  endif()
endfunction()
check_subnet("192,168,1,177" "192,168,1,1" "255,255,255,0" "")
check_subnet("192,168,1,177" "0,0,0,0" "255,255,255,0" "")
check_subnet("10,1,2,3" "10,200,0,1" "255,0,0,0" "")
check_subnet("192,168,1,177" "192,168,2,1" "255,255,255,0"
             "192.168.2.1 is not in the board's subnet (192.168.1.177 with mask 255.255.255.0)")
check_subnet("10,1,2,3" "10,1,3,1" "255,255,255,0" "is not in the board's subnet")
