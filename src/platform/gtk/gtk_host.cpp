// GTK host: see gtk_host.h
