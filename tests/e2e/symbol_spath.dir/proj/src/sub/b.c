/* Provides a single external int that starts as zero without an initialiser. */
int b;
