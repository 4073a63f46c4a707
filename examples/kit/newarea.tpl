; The announcement of a new area, posted by tavrino into the announcement
; area of the uplink section.  Lines that start with ";" are left out.
; %1 %2  first and second word of FROMNAME     %3  FROMADDR
; %4 %5  first and second word of TONAME       %6  the system the area came from
; %7     the area tag                          %8  the group
Hello %4 %5,

a new echomail area has been created on this node:

   Area:  %7
   Group: %8
   From:  %6

Ask your hub's area manager if you want it linked to your node.

   %1 %2, %3
