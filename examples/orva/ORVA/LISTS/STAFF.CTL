NAME=Orva Staff
OWNER=postmaster@orva.example
ADDRESSES=C:\ORVA\LISTS\STAFF.LST
