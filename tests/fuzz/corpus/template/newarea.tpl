; The announcement of a new area
Hello %4 %5,

the area %7 (group %8) came in from %6.
It was created by %1 %2 at %3.
