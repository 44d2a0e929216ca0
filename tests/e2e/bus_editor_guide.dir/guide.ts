; bus analyzer trigger program
