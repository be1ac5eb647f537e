; ORVA.CTL - control file of the ORVA mail server on drive C:
; A semicolon starts a comment, also after an entry.
HOST_NAME mail.orva.example
POSTMASTER postmaster@orva.example
SPOOL_DIR C:\ORVA\SPOOL
; The mail authority file names the mailboxes and list servers this ORVA hosts.
MAIL_AUTH \ORVA\AUTH.TXT          ; no drive: the drive of ORVA.CTL is used
MAIL_AUTH C:\ORVA\OLDAUTH.TXT     ; never read: the first MAIL_AUTH line counts
