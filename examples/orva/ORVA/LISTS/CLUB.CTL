NAME=Orva Club
OWNER=chair@club.example
SUBSCRIBE=CLOSED
Addresses=/orva/lists/club.lst
