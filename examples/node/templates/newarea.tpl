; The announcement of a new area, posted into the node's announcement area.
; %1 %2 first and second word of FROMNAME, %3 FROMADDR, %4 %5 first and
; second word of TONAME, %6 the system the area came from, %7 the area tag,
; %8 the group.
Hello %4 %5

a new echomail area has been created on 2:450/10:

   Area:  %7
   Group: %8
   From:  %6

Link it at your own node if you want to read it.

   %1 %2, %3
